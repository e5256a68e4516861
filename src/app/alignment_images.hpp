#pragma once

namespace app {

class LVApp;

// GET /alignment/<name> for the four images a Tarnwick alignment leaves in its output folder
// ("best_img.png", "matrix_scan_locating.png", "matrix_scan_refining.png", "autofocus.png"):
// read-only, never cached, 404 until the alignment has written the file. No other name is
// served from that folder.
void register_alignment_images(LVApp& app);

}  // namespace app
