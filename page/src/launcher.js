// The launcher's page script: the panel with the Play button, the launch through the host bridge and
// the notice overlay. The host runs it after every page load, often several times in one document.
// Each run is a fresh copy of this file: what lives at its top level belongs to that one run.
import DOMPurify from "dompurify";
import styleSheetText from "./launcher.css";

const BODY_RETRY_MS = 500;
const CLOSE_DELAY_MS = 1500;
const SHOW_WINDOW_DELAY_MS = 50;
const BRIDGE_ANSWER_MS = 15000;

const BUTTON_STATES = {
  ready: { icon: "\u{1F680}", label: "Play Flash Game", enabled: true },
  starting: { icon: "\u23F3", label: "Starting...", enabled: false },
  started: { icon: "\u2713", label: "Started!", enabled: false },
};

const FORWARD_ADDRESS = /playNowforwardUrl\s*=\s*"([^"]+)"/;
const PLAIN_ADDRESS = /playNowUrl\s*=\s*"([^"]+)"/;
const TOKEN_PATTERNS = [
  /return\s+"(.*?)"/, // returned
  /['"]vorn['"]\s*:\s*['"](.+?)['"]/, // keyed
  /vorn\s*=\s*['"](.+?)['"]/, // assigned
];

const BRIDGE_NOT_READY = "Launcher bridge is not ready. Please wait a moment and try again.";
const BRIDGE_NO_ANSWER = "The launcher did not answer in time. Please try again.";
const LAUNCH_FAILED = "Failed to start client.";

// The host declares this run's settings in its own function around the script, in the launcher's
// own script world, where no script of the page can set or read them: the portal's origins, and
// the update site, where the overlay's pictures are.
const HOST_SETTINGS = typeof __vornSettings__ === "object" && __vornSettings__ !== null ? __vornSettings__ : {};
const PORTAL_ORIGINS = webOrigins(HOST_SETTINGS.portalOrigins);
const styleSheet = picturesOn(styleSheetText, HOST_SETTINGS.updateSite);

const PANEL_ID = "vorn-flash-launcher";
const OVERLAY_ID = "vorn-alert-overlay";
const STYLE_ID = "vorn-style-all";

// What one document remembers across runs: the run in charge, and the notice the player has seen.
// It hangs off this script world's own wrapper of the document, so the page's scripts cannot see
// it and a new document starts afresh.
const DOCUMENT_STATE = Symbol.for("vorn.launcher");
// The inline scripts that the page's content policy refused to run, as a WeakSet that the host's
// document-start script keeps on the document in this same world.
const REFUSED_SCRIPTS = Symbol.for("vorn.refused-scripts");

// This run: everything it listens to and every timer it sets end when the next run takes over.
// An ended run also lets go of its elements: a run that cleaned a notice stays reachable for the
// document's life through the Trusted Types policy that the cleaner registers with the window.
const ENDED = "replaced by a later run";
const run = { controller: new AbortController(), timers: new Set(), endings: [], panel: null };
run.signal = run.controller.signal;
run.signal.addEventListener("abort", endRun, { once: true });

function endRun() {
  run.timers.forEach(clearTimeout);
  run.endings.forEach((ending) => ending());
  run.timers.clear();
  run.endings.length = 0;
  run.panel = null;
}

// --- frame ---------------------------------------------------------------------------------------

function runFrame() {
  console.log("[VORN] Flash Launcher JS start");
  if (!onPortalPage()) {
    console.log("[VORN] Not a portal page: no launcher here.");
    return;
  }
  addStyleSheet();
  removePreviousRun();
  const newsData = window.__vornNewsData__;
  if (newsData != null) {
    console.log("[VORN] Data found: showing alert...");
    createLauncher(newsData);
  } else {
    console.log("[VORN] No update data. Starting launcher only.");
    createLauncher(null);
  }
}

// Frames and other sites get nothing: their scripts could press Play and answer the play-now
// request themselves.
function onPortalPage() {
  return window.top === window && PORTAL_ORIGINS.includes(location.origin);
}

// The web origins among the given addresses; none when they are not a list of strings.
function webOrigins(addresses) {
  if (!Array.isArray(addresses)) return [];
  return addresses.flatMap((address) => {
    const url = typeof address === "string" ? parsedUrl(address) : null;
    return url && (url.protocol === "https:" || url.protocol === "http:") ? [url.origin] : [];
  });
}

function parsedUrl(text) {
  try {
    return new URL(text);
  } catch {
    return null;
  }
}

// The style sheet with its "/komunikat/" pictures on the update site; without a site (or with an
// address that a CSS string cannot hold as it is) they stay off, rather than come from the page's.
function picturesOn(css, site) {
  const url = typeof site === "string" ? parsedUrl(site) : null;
  const base = url && (url.protocol === "https:" || url.protocol === "http:") ? url.href.replace(/\/+$/, "") : "";
  const usable = base !== "" && !/["'()\\\s]/.test(base);
  return css.replace(/url\(("?)\/komunikat\/([\w.-]+)\1\)/g, (_, _quote, name) =>
    usable ? `url("${base}/komunikat/${name}")` : "none");
}

// Once per document; an element of the page that took the id, or a sheet the page edited, is replaced.
function addStyleSheet() {
  const parent = document.head || document.documentElement;
  if (!parent) return; // no root element yet: tried again once there is a body
  const existing = document.getElementById(STYLE_ID);
  if (existing && existing.tagName === "STYLE" && existing.textContent === styleSheet) return;
  existing?.remove();
  parent.appendChild(element("style", { id: STYLE_ID, textContent: styleSheet }));
}

// The reason is a plain string: the default one is an error whose stack would keep the ending run,
// and so every run before it, alive.
function removePreviousRun() {
  const state = documentState();
  state.run?.controller.abort(ENDED);
  state.run = run;
  removeOurElements();
}

// Every element under the panel's or the overlay's id goes, the page's own included, except a notice
// that is open: it stays as the player sees it, and the run in charge takes it over.
function removeOurElements() {
  const openNotice = documentState().notice;
  for (const id of [PANEL_ID, OVERLAY_ID]) {
    for (const node of document.querySelectorAll(`[id="${id}"]`)) {
      if (node !== openNotice) node.remove();
    }
  }
}

function documentState() {
  if (!Object.hasOwn(document, DOCUMENT_STATE)) {
    // noticeLink: the link of the notice that the player last clicked, and when; the host asks for it
    // (by this symbol) before a portal address asked for in a new window leaves the launcher.
    const state = { run: null, notice: null, noticeClosed: false, focusBefore: null, noticeLink: null };
    Object.defineProperty(document, DOCUMENT_STATE, { value: state });
  }
  return document[DOCUMENT_STATE];
}

// setTimeout that this run owns: nothing fires after the next run has taken over.
function later(callback, delay, ...args) {
  if (run.signal.aborted) return 0;
  const timer = setTimeout(() => {
    run.timers.delete(timer);
    callback(...args);
  }, delay);
  run.timers.add(timer);
  return timer;
}

function listen(target, type, listener) {
  target.addEventListener(type, listener, { signal: run.signal });
}

// --- panel ---------------------------------------------------------------------------------------

function createLauncher(newsData) {
  if (!document.body) {
    later(createLauncher, BODY_RETRY_MS, newsData);
    return;
  }
  // The page may have had its turn while this run waited for the body.
  addStyleSheet();
  removeOurElements();

  const panel = element("div", { id: PANEL_ID });
  const header = element("div", { id: "vorn-flash-launcher-header", textContent: "VORNHALD" });
  const button = element("button", { id: "vorn-flash-launcher-button", type: "button" });
  const status = element("div", { id: "vorn-flash-launcher-status", hidden: true });
  status.setAttribute("role", "status");
  status.setAttribute("aria-live", "polite");
  setButtonState(button, "ready");
  panel.append(header, button, status);
  run.panel = { button, status };
  addToPage(panel);

  listen(button, "click", () => launch(button));

  if (newsData && newsData.content) showNotice(newsData);
}

// After the body rather than inside it: a transform, filter or zoom on the body would otherwise
// move and scale the panel and the overlay with it.
function addToPage(node) {
  document.documentElement.appendChild(node);
}

function setButtonState(button, state) {
  const { icon, label, enabled } = BUTTON_STATES[state];
  const iconSpan = element("span", { id: "vorn-flash-launcher-icon", textContent: icon });
  iconSpan.setAttribute("aria-hidden", "true");
  button.replaceChildren(iconSpan, " " + label);
  button.disabled = !enabled;
  button.classList.toggle("vornStarted", state === "started");
}

// This run's own status line: never one of the page's elements under the same id, and never the
// panel of a later run.
function showStatus(message, error = false) {
  const status = run.panel?.status;
  if (!status || run.signal.aborted) return;
  status.textContent = message;
  status.classList.toggle("error", error === true);
  status.hidden = false;
}

function hideStatus() {
  const status = run.panel?.status;
  if (status) status.hidden = true;
}

function element(tag, properties) {
  return Object.assign(document.createElement(tag), properties);
}

// --- launch --------------------------------------------------------------------------------------

// A launch that a later run overtakes stops at its next step and shows nothing: the player sees the
// new panel only, and no game starts from a panel that is gone.
async function launch(button) {
  if (button.disabled) return;
  setButtonState(button, "starting");
  hideStatus();
  try {
    showStatus("Downloading game data...");
    const address = findPlayNowAddress(document);
    if (!address) throw new Error("No game start address found.");

    // Relative addresses hang off the portal's root, whatever page the player is on.
    const response = await fetch(new URL(address, location.origin + "/"), {
      credentials: "include",
      redirect: "follow",
      cache: "no-store",
      signal: run.signal,
    });
    // A redirect may lead anywhere, and a site that answers with CORS headers would be read.
    if (!onThisOrigin(response.url)) throw new Error("No game start address found.");
    if (response.status < 200 || response.status > 299) {
      throw new Error("Server returned HTTP " + response.status);
    }

    const token = findToken(await response.text());
    if (!token) throw new Error("No token found. Please log in.");
    run.signal.throwIfAborted();

    const host = hostBridge();
    if (!host) throw new Error(BRIDGE_NOT_READY);

    showStatus("Starting Flash client...");
    const result = await answerInTime(host.launch_client(token, location.origin));
    run.signal.throwIfAborted();
    if (!result || result.success !== true) {
      throw new Error(result && result.error ? String(result.error) : LAUNCH_FAILED);
    }

    showStatus("Flash client started!");
    setButtonState(button, "started");
    later(closeWindow, CLOSE_DELAY_MS);
  } catch (error) {
    if (run.signal.aborted) return;
    // The message alone: an Error object would print its own "Error:" after ours.
    const message = (error && error.message) || LAUNCH_FAILED;
    console.error("[VORN] Error: " + message);
    showStatus(message, true);
    setButtonState(button, "ready");
  }
}

// Only the portal's own inline scripts are searched, in document order: text and attributes that
// visitors write (a forum post, a profile) could name any address, and so could a script block in a
// post that the page's content policy kept from running (the host notes those as the document
// loads). The address found must stay on this page's origin; it comes back absolute.
function findPlayNowAddress(doc) {
  const refused = doc[REFUSED_SCRIPTS];
  const scripts = Array.from(doc.scripts).filter(
    (script) => !script.hasAttribute("src") && !(refused instanceof WeakSet && refused.has(script)),
  );
  for (const pattern of [FORWARD_ADDRESS, PLAIN_ADDRESS]) {
    for (const script of scripts) {
      const match = pattern.exec(script.text);
      if (match) return sameOriginAddress(match[1]);
    }
  }
  return null;
}

function sameOriginAddress(address) {
  let url;
  try {
    url = new URL(address, location.origin + "/");
  } catch {
    return null;
  }
  const web = url.protocol === "https:" || url.protocol === "http:";
  return web && url.origin === location.origin ? url.href : null;
}

function onThisOrigin(address) {
  try {
    return new URL(address).origin === location.origin;
  } catch {
    return false;
  }
}

// The first pattern that matches decides, even when what it caught is empty.
function findToken(body) {
  for (const pattern of TOKEN_PATTERNS) {
    const match = pattern.exec(body);
    if (match) return match[1];
  }
  return "";
}

// Looked up at each use: the bridge may arrive after the script has run.
function hostBridge() {
  const host = window.vornHost;
  const ready = host && typeof host.launch_client === "function" && typeof host.close_window === "function";
  return ready ? host : null;
}

function closeWindow() {
  const host = hostBridge();
  if (host) Promise.resolve(host.close_window()).catch(() => {});
}

// The bridge's answer, or a failure once it is overdue; an answer after that changes nothing.
function answerInTime(call) {
  return new Promise((resolve, reject) => {
    const timer = later(() => reject(new Error(BRIDGE_NO_ANSWER)), BRIDGE_ANSWER_MS);
    Promise.resolve(call).then(resolve, reject).finally(() => clearTimeout(timer));
  });
}

// --- overlay -------------------------------------------------------------------------------------

// Once per document: a notice that the player closed stays closed until a new document, and one
// that is open is taken over as it is, not built again.
function showNotice(newsData) {
  const state = documentState();
  if (state.noticeClosed) return;
  console.log("[VORN] Found update data:", newsData.title);
  if (state.notice?.isConnected) {
    attachNotice(state.notice);
    state.notice.querySelector(".vornWindow")?.classList.add("visible");
    return;
  }
  const overlay = buildNotice(newsData);
  state.notice = overlay;
  const focusBefore = document.activeElement;
  attachNotice(overlay, focusBefore);
  addToPage(overlay);
  // Focusing lays the page out; done with the showing, it costs the script's run nothing.
  later(() => {
    overlay.firstChild.classList.add("visible");
    if (state.notice === overlay) overlay.focus();
  }, SHOW_WINDOW_DELAY_MS);
}

function buildNotice(newsData) {
  const overlay = element("div", { id: OVERLAY_ID, className: "vornOverlay", tabIndex: -1 });
  overlay.setAttribute("role", "dialog");
  overlay.setAttribute("aria-modal", "true");
  overlay.setAttribute("aria-labelledby", "vorn-alert-title");
  const noticeWindow = element("div", { className: "vornWindow" });
  const title = element("div", { id: "vorn-alert-title", className: "vornTitle", textContent: newsData.title ? String(newsData.title) : "Update Alert" });
  const text = element("div", { className: "vornText" });
  // Cleaned to a string and parsed once by innerHTML: handler attributes parsed in the host's
  // script world and removed there afterwards could still fire.
  text.innerHTML = cleanNoticeMarkup(String(newsData.content));
  // Web links open outside the launcher: as new-window links, which the host hands to the system's
  // browser once it sees that the player clicked them here (see noteLinkClick). mailto: links go
  // to the desktop as they are.
  for (const link of text.querySelectorAll("a[href]")) {
    if (link.protocol === "http:" || link.protocol === "https:") {
      link.target = "_blank";
      link.rel = "noopener noreferrer";
    }
  }
  const okButton = element("button", { className: "vornOK", type: "button" });
  okButton.setAttribute("aria-label", "OK");
  const closeButton = element("button", { className: "vornClose", type: "button" });
  closeButton.setAttribute("aria-label", "Close");
  noticeWindow.append(title, text, okButton, closeButton);
  overlay.appendChild(noticeWindow);
  return overlay;
}

// The overlay's listeners belong to the run in charge; each run that takes the notice over adds
// its own after the previous run's have ended. Closing ends them at once.
function attachNotice(overlay, focusBefore = documentState().focusBefore) {
  const state = documentState();
  state.focusBefore = focusBefore;
  const notice = new AbortController();
  run.endings.push(() => notice.abort(ENDED));
  const close = () => {
    notice.abort(ENDED);
    state.noticeClosed = true;
    state.notice = state.focusBefore = null;
    overlay.remove();
    if (focusBefore?.isConnected && typeof focusBefore.focus === "function") focusBefore.focus();
  };
  const on = (target, type, listener) => target.addEventListener(type, listener, { signal: notice.signal });
  on(document, "keydown", (event) => {
    if (event.key === "Escape" || event.key === "Enter" || !overlay.isConnected) close();
  });
  on(overlay.querySelector(".vornOK"), "click", close);
  on(overlay.querySelector(".vornClose"), "click", close);
  on(overlay, "click", (event) => {
    if (event.target === overlay) close();
  });
  const noteLinkClick = (event) => {
    const link = event.target instanceof Element ? event.target.closest("a[href]") : null;
    if (event.isTrusted && link && overlay.contains(link)) state.noticeLink = { href: link.href, at: performance.now() };
  };
  on(overlay, "click", noteLinkClick);
  on(overlay, "auxclick", noteLinkClick);
}

// The notice is formatting only: nothing in it may run, load from elsewhere, post a form, or
// shadow a page global through its id or name.
const NOTICE_PURIFY_OPTIONS = {
  USE_PROFILES: { html: true },
  FORBID_TAGS: ["style", "form", "input", "button", "select", "option", "textarea",
    "img", "picture", "source", "video", "audio", "track"],
  FORBID_ATTR: ["background", "srcset", "action", "formaction", "ping"],
  // Same shape as the library's default (values without a scheme pass, so color="red" stays),
  // with the schemes cut down to web links and mail.
  ALLOWED_URI_REGEXP: /^(?:(?:https?|mailto):|[^a-z]|[a-z+.-]+(?:[^a-z+.\-:]|$))/i,
  SANITIZE_NAMED_PROPS: true,
};

const LOADING_CSS_VALUE = /(?:url|src|image|image-set|cross-fade|element|paint|expression)\s*\(/i;
// Placement, stacking and size would let a notice leave its box and cover the page or the
// overlay's own buttons. Matched against the longhands that the browser expands shorthands into.
const ESCAPING_CSS_PROPERTY =
  /^(?:position|inset(?:-.+)?|top|right|bottom|left|z-index|(?:min-|max-)?(?:width|height|block-size|inline-size)|transform|translate|rotate|scale)$/i;

DOMPurify.addHook("uponSanitizeAttribute", (node, data) => {
  if (data.attrName !== "style") return;
  data.attrValue = keptDeclarations(data.attrValue);
  if (!data.attrValue) data.keepAttr = false;
});

function cleanNoticeMarkup(markup) {
  return DOMPurify.sanitize(markup, NOTICE_PURIFY_OPTIONS);
}

// The browser parses the declarations (escapes resolved, values normalised, shorthands expanded)
// in a document that renders nothing, so a disguised url() or an inset: is seen for what it is
// before anything is fetched or drawn.
let styleProbe = null;

function keptDeclarations(styleText) {
  styleProbe ??= document.implementation.createHTMLDocument("").createElement("span");
  const style = styleProbe.style;
  style.cssText = styleText;
  for (const name of Array.from(style)) {
    if (ESCAPING_CSS_PROPERTY.test(name) || LOADING_CSS_VALUE.test(style.getPropertyValue(name))) style.removeProperty(name);
  }
  return style.cssText;
}

runFrame();
