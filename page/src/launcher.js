// The launcher's page script: the panel with the Play button, the launch through the host bridge and
// the notice overlay. The host runs it after every page load, often several times in one document.
import DOMPurify from "dompurify";
import styleSheet from "./launcher.css";

const BODY_RETRY_MS = 500;
const CLOSE_DELAY_MS = 1500;
const SHOW_WINDOW_DELAY_MS = 50;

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
const LAUNCH_FAILED = "Failed to start client.";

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

// PORTAL_ORIGINS is put in by the build. Frames and other sites get nothing: their scripts could
// press Play and answer the play-now request themselves.
function onPortalPage() {
  return window.top === window && PORTAL_ORIGINS.includes(location.origin);
}

function addStyleSheet() {
  if (document.getElementById("vorn-style-all")) return;
  const style = document.createElement("style");
  style.id = "vorn-style-all";
  style.textContent = styleSheet;
  (document.head || document.documentElement).appendChild(style);
}

function removePreviousRun() {
  document.getElementById("vorn-flash-launcher")?.remove();
  document.getElementById("vorn-alert-overlay")?.remove();
}

// --- panel ---------------------------------------------------------------------------------------

function createLauncher(newsData) {
  if (!document.body) {
    setTimeout(createLauncher, BODY_RETRY_MS, newsData);
    return;
  }
  // A retry can land after a later run has built its own panel; the newest build wins.
  removePreviousRun();

  const panel = element("div", { id: "vorn-flash-launcher" });
  const header = element("div", { id: "vorn-flash-launcher-header", textContent: "VORNHALD" });
  const button = element("button", { id: "vorn-flash-launcher-button", type: "button" });
  const status = element("div", { id: "vorn-flash-launcher-status", hidden: true });
  setButtonState(button, "ready");
  panel.append(header, button, status);
  document.body.appendChild(panel);

  button.addEventListener("click", () => launch(button));

  if (newsData && newsData.content) showNotice(newsData);
}

function setButtonState(button, state) {
  const { icon, label, enabled } = BUTTON_STATES[state];
  button.replaceChildren(element("span", { id: "vorn-flash-launcher-icon", textContent: icon }), " " + label);
  button.disabled = !enabled;
}

function showStatus(message, error = false) {
  const status = document.getElementById("vorn-flash-launcher-status");
  if (!status) return;
  status.textContent = message;
  status.classList.toggle("error", error === true);
  status.hidden = false;
}

function hideStatus() {
  const status = document.getElementById("vorn-flash-launcher-status");
  if (status) status.hidden = true;
}

function element(tag, properties) {
  return Object.assign(document.createElement(tag), properties);
}

// --- launch --------------------------------------------------------------------------------------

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
    });
    if (response.status < 200 || response.status > 299) {
      throw new Error("Server returned HTTP " + response.status);
    }

    const token = findToken(await response.text());
    if (!token) throw new Error("No token found. Please log in.");

    const host = hostBridge();
    if (!host) throw new Error(BRIDGE_NOT_READY);

    showStatus("Starting Flash client...");
    const result = await host.launch_client(token, location.origin);
    if (!result || result.success !== true) {
      throw new Error(result && result.error ? String(result.error) : LAUNCH_FAILED);
    }

    showStatus("Flash client started!");
    setButtonState(button, "started");
    setTimeout(closeWindow, CLOSE_DELAY_MS);
  } catch (error) {
    console.error("[VORN] Error:", error);
    showStatus((error && error.message) || LAUNCH_FAILED, true);
    setButtonState(button, "ready");
  }
}

// Only the portal's own inline scripts are searched, in document order: text and attributes that
// visitors write (a forum post, a profile) could name any address. The address found must stay on
// this page's origin; it comes back absolute.
function findPlayNowAddress(doc) {
  const scripts = Array.from(doc.scripts).filter((script) => !script.hasAttribute("src"));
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

// --- overlay -------------------------------------------------------------------------------------

function showNotice(newsData) {
  console.log("[VORN] Found update data:", newsData.title);

  const overlay = element("div", { id: "vorn-alert-overlay", className: "vornOverlay" });
  const noticeWindow = element("div", { className: "vornWindow" });
  const title = element("div", { className: "vornTitle", textContent: newsData.title ? String(newsData.title) : "Update Alert" });
  const text = element("div", { className: "vornText" });
  // Cleaned to a string and parsed once by innerHTML: handler attributes parsed in the host's
  // script world and removed there afterwards could still fire.
  text.innerHTML = cleanNoticeMarkup(String(newsData.content));
  const okButton = element("button", { className: "vornOK", type: "button" });
  const closeButton = element("button", { className: "vornClose", type: "button" });

  const onKey = (event) => {
    if (event.key === "Escape" || event.key === "Enter" || !overlay.isConnected) close();
  };
  function close() {
    overlay.remove();
    document.removeEventListener("keydown", onKey);
  }
  document.addEventListener("keydown", onKey);
  okButton.addEventListener("click", close);
  closeButton.addEventListener("click", close);
  overlay.addEventListener("click", (event) => {
    if (event.target === overlay) close();
  });

  noticeWindow.append(title, text, okButton, closeButton);
  overlay.appendChild(noticeWindow);
  document.body.appendChild(overlay);
  setTimeout(() => noticeWindow.classList.add("visible"), SHOW_WINDOW_DELAY_MS);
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

DOMPurify.addHook("uponSanitizeAttribute", (node, data) => {
  if (data.attrName !== "style") return;
  data.attrValue = withoutLoadingDeclarations(data.attrValue);
  if (!data.attrValue) data.keepAttr = false;
});

function cleanNoticeMarkup(markup) {
  return DOMPurify.sanitize(markup, NOTICE_PURIFY_OPTIONS);
}

// The browser parses the declarations (escapes resolved, values normalised) in a document that
// renders nothing, so a disguised url() is seen for what it is before anything is fetched.
let styleProbe = null;

function withoutLoadingDeclarations(styleText) {
  styleProbe ??= document.implementation.createHTMLDocument("").createElement("span");
  const style = styleProbe.style;
  style.cssText = styleText;
  for (const name of Array.from(style)) {
    if (LOADING_CSS_VALUE.test(style.getPropertyValue(name))) style.removeProperty(name);
  }
  return style.cssText;
}

runFrame();
