// The service console: every capability of the service from one page. Each panel of the page
// is a module under panels/ whose `mount` wires its <section> to what the panels share: the page
// state and its events (core/page_state.js), the /lv Socket.IO channel (core/channel.js) and
// the HTTP routes (core/service_api.js). A new panel is one more module here and one more
// <section> in templates/debug_ui.html.

import { Channel } from "./core/channel.js";
import { PageState } from "./core/page_state.js";
import * as topbar from "./panels/topbar.js";
import * as previewPanel from "./panels/preview_panel.js";
import * as statusPanel from "./panels/status_panel.js";
import * as instrumentPanel from "./panels/instrument_panel.js";
import * as hardwarePanel from "./panels/hardware_panel.js";
import * as scenePanel from "./panels/scene_panel.js";
import * as actionPanel from "./panels/action_panel.js";
import * as resultsPanel from "./panels/results_panel.js";
import * as logPanel from "./panels/log_panel.js";
import * as rfidPanel from "./panels/rfid_panel.js";
import * as tarnwickPanel from "./panels/tarnwick_panel.js";
import * as tagboardPanel from "./panels/tagboard_panel.js";

const PANELS = [topbar, previewPanel, statusPanel, instrumentPanel, hardwarePanel, scenePanel, actionPanel, resultsPanel, logPanel,
  rfidPanel, tarnwickPanel, tagboardPanel];

const state = new PageState();
const channel = new Channel("/lv");
for (const panel of PANELS) panel.mount({ state, channel });
channel.connect();
