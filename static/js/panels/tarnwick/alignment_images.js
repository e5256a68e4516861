// The images an alignment leaves behind, from the service's /alignment/ routes: the best table
// image and the plots of the scans and of the focus sweep. Each alignment writes them anew
// under the same names, so every refresh asks for them again; one the service does not have
// yet (404) is said so in its place.

const IMAGES = [
  { name: "best_img.png", caption: "Best table image" },
  { name: "matrix_scan_locating.png", caption: "Matrix scan: locating" },
  { name: "matrix_scan_refining.png", caption: "Matrix scan: refining" },
  { name: "autofocus.png", caption: "Autofocus" },
];

export class AlignmentImages {
  #figures;
  #refreshes = 0;

  constructor(container) {
    this.#figures = IMAGES.map(({ name, caption }) => {
      const figure = document.createElement("figure");
      figure.dataset.image = name;
      figure.innerHTML = '<a target="_blank" rel="noopener"></a><figcaption><span></span> <span class="muted note"></span></figcaption>';
      figure.querySelector("figcaption span").textContent = caption;
      return { name, caption, figure, link: figure.querySelector("a"), note: figure.querySelector(".note") };
    });
    container.replaceChildren(...this.#figures.map(({ figure }) => figure));
  }

  // `why` says in the captions what the images are of ("after the alignment at ...").
  refresh(why) {
    const refresh = ++this.#refreshes;
    for (const shown of this.#figures) {
      const url = `/alignment/${shown.name}?refresh=${Date.now()}-${refresh}`;
      const loading = new Image();
      loading.alt = shown.caption;
      loading.onload = () => {
        if (refresh !== this.#refreshes) return;
        shown.link.replaceChildren(loading);
        shown.link.href = url;
        shown.figure.dataset.shown = "yes";
        shown.note.textContent = why;
      };
      loading.onerror = () => {
        if (refresh !== this.#refreshes) return;
        shown.link.replaceChildren();
        shown.link.removeAttribute("href");
        shown.figure.dataset.shown = "no";
        shown.note.textContent = "not written yet";
      };
      loading.src = url;
    }
  }
}
