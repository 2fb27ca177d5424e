// The bench page: reads the bench's JSON API and follows its event stream.
"use strict";

const $ = (id) => document.getElementById(id);
const el = (tag, attrs = {}, ...children) => {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (k === "class") e.className = v;
    else if (k.startsWith("on")) e.addEventListener(k.slice(2), v);
    else e.setAttribute(k, v);
  }
  for (const c of children) e.append(c);
  return e;
};

// Figures the tests read: when each document reached the roll.
window.benchMetrics = { paperDelays: [] };

// A bench open to the network asks for its token (given after # in its
// address, so it never travels in a request line); kept for the tab.
const token = (() => {
  const m = location.hash.match(/token=([^&]+)/);
  if (m) sessionStorage.setItem("bench-token", decodeURIComponent(m[1]));
  return sessionStorage.getItem("bench-token") || "";
})();
// Links and the event stream carry it as a parameter.
const withToken = (path) =>
  token ? path + (path.includes("?") ? "&" : "?") + "token=" + encodeURIComponent(token) : path;

async function api(method, path, body) {
  const headers = {};
  // Every change goes as JSON: the bench takes no other kind.
  if (method !== "GET") headers["Content-Type"] = "application/json";
  if (token) headers["X-Bench-Token"] = token;
  const r = await fetch(path, {
    method,
    headers,
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  let data = null;
  try { data = await r.json(); } catch (e) { data = { error: "bad-reply", message: String(e) }; }
  return { status: r.status, data };
}

// ---- status line ---------------------------------------------------------------

function pill(id, text, good) {
  const p = $(id);
  p.textContent = text;
  p.classList.toggle("bad", !good);
}

function showSwitches(s) {
  pill("st-register", s.register_running ? "register running" : "register stopped",
       s.register_running);
  pill("st-usb", s.usb_attached ? "USB attached" : "USB pulled", s.usb_attached);
  pill("st-printer", "printer " + s.printer, s.printer === "ready");
  $("usb-toggle").textContent = s.usb_attached ? "pull the USB cable" : "put the USB cable back";
  $("usb-toggle").dataset.attached = s.usb_attached;
}

// ---- FS ------------------------------------------------------------------------

function showFs(fs) {
  $("fs-phase").textContent = `${fs.phase} (${fs.phase_name})`;
  $("fs-shift").textContent = fs.shift_number
    ? `${fs.shift_number} ${fs.shift_open ? "open" : "closed"}` : "none yet";
  $("fs-open").textContent = fs.open_document
    ? `${fs.open_document} (${fs.open_document_name})` : "none";
  $("fs-last").textContent = fs.last_document || "none";
  $("fs-unsent").textContent = fs.unsent;
  $("fs-warnings").textContent = fs.warning_names.length ? fs.warning_names.join(", ") : "none";
  $("fs-conditions").textContent =
    `memory ${fs.memory}, OFD ${fs.ofd_online ? "online" : "offline"}` +
    (fs.ofd_backlog ? ", backlog" : "") +
    (fs.days_left !== null ? `, ${fs.days_left} days left` : "");
  $("fs-faults").textContent = fs.faults.length ? fs.faults.join("; ") : "none";
  pill("st-fs", `FS phase ${fs.phase}, FD ${fs.last_document}`, fs.warnings === 0);
  $("fs-memory").value = fs.memory;
  $("fs-backlog").checked = fs.ofd_backlog;
  $("fs-ofd").value = fs.ofd_online ? "online" : "offline";
  if (fs.documents !== shownArchive) loadArchive();
}

let shownArchive = -1;
async function loadArchive() {
  const { data } = await api("GET", "/api/fs/archive");
  shownArchive = data.length;
  const ul = $("archive");
  const open = new Set([...ul.querySelectorAll("li.open")].map((li) => li.dataset.number));
  ul.replaceChildren();
  for (const d of data) {
    const head = el("div", { class: "entry-head" },
      `FD ${d.number} · ${d.type_name} · ${d.time.replace("T", " ")}` +
      (d.total !== undefined ? ` · ${d.total}` : "") + ` · FP ${d.fiscal_sign}`);
    const li = el("li", { class: "entry", "data-number": d.number }, head);
    head.addEventListener("click", () => toggleEntry(li));
    ul.append(li);
    if (open.has(String(d.number))) toggleEntry(li);
  }
}

function itemsTable(items) {
  const body = el("tbody");
  for (const it of items) {
    const value = it.items ? itemsTable(it.items)
      : String(it.value) + (it.value_name ? ` (${it.value_name})` : "");
    body.append(el("tr", { class: "tlv", "data-tag": it.tag },
      el("td", { class: "tag" }, String(it.tag)), el("td", { class: "name" }, it.name || "?"),
      el("td", { class: "value" }, value)));
  }
  return el("table", { class: "items" }, body);
}

async function toggleEntry(li) {
  const shown = li.querySelector("table.items");
  if (shown) { shown.remove(); li.classList.remove("open"); return; }
  const { status, data } = await api("GET", `/api/fs/archive/${li.dataset.number}`);
  if (status !== 200) return;
  li.classList.add("open");
  li.append(itemsTable(data.items));
}

function showFsLog(lines) {
  const pre = $("fs-log");
  pre.textContent = (lines.slice().reverse().join("\n") + "\n" + pre.textContent)
    .split("\n").slice(0, 200).join("\n");
}

// ---- paper ---------------------------------------------------------------------

const cards = new Map();  // document number -> card element

function docCard(d) {
  const img = el("img", { class: "paper", alt: `document ${d.number}` });
  const extra = el("pre", { class: "extra", hidden: "" });
  const show = async (what) => {
    if (!extra.hidden && extra.dataset.what === what) { extra.hidden = true; return; }
    const { data } = await api("GET", `/api/paper/${d.number}`);
    extra.textContent = what === "text" ? data.text
      : data.commands.map((c) => c.cmd.padEnd(14) + " " + c.hex +
          (c.args ? "  args " + c.args.join(",") : "") + (c.text ? "  " + JSON.stringify(c.text) : ""))
          .join("\n");
    extra.dataset.what = what;
    extra.hidden = false;
  };
  const card = el("figure", { class: "doc", "data-number": d.number, "data-qr": d.qr || "",
                              "data-fd": d.fd || "" },
    el("figcaption", {}, (d.fd ? `FD ${d.fd} · ` : "") + `${d.title} #${d.number}`,
      el("button", { class: "show-text", onclick: () => show("text") }, "text"),
      el("button", { class: "show-escpos", onclick: () => show("escpos") }, "ESC/POS")),
    img, extra);
  if (d.qr) card.classList.add("has-qr");
  return { card, img };
}

function addDocument(d, printedMs) {
  if (cards.has(d.number)) return;
  const printing = $("printing");
  if (printing) printing.remove();
  const { card, img } = docCard(d);
  if (printedMs) {
    img.addEventListener("load", () => {
      window.benchMetrics.paperDelays.push(Date.now() - printedMs);
      showMetrics();
    }, { once: true });
  }
  img.src = withToken(`/api/paper/${d.number}/png`);
  cards.set(d.number, card);
  $("roll").prepend(card);
}

// The document still coming out of the printer, redrawn as bytes arrive.
let printingBusy = false, printingAgain = false;
function showPrinting(number) {
  if (cards.has(number)) return;
  if (printingBusy) { printingAgain = true; return; }
  let card = $("printing");
  if (!card) {
    card = el("figure", { id: "printing", class: "doc printing" },
      el("figcaption", {}, `#${number} printing …`), el("img", { class: "paper" }));
    $("roll").prepend(card);
  }
  printingBusy = true;
  const img = card.querySelector("img");
  img.onload = img.onerror = () => {
    printingBusy = false;
    if (printingAgain) { printingAgain = false; showPrinting(number); }
  };
  img.src = withToken(`/api/paper/0/png?t=${Date.now()}`);
}

// ---- host link trace -----------------------------------------------------------

function addTrace(e) {
  const code = e.code !== undefined ? e.code : e.result !== undefined ? e.result : "";
  const name = e.note ? e.note
    : e.dir === "<" && e.command_name ? `${e.name} (to ${e.command})` : e.name;
  const row = el("tr", { class: e.dir === ">" ? "req" : "rep", title: e.line },
    el("td", {}, e.line.slice(0, 12)), el("td", {}, e.dir), el("td", { class: "code" }, String(code)),
    el("td", { class: "name" }, name || ""), el("td", {}, e.id !== undefined ? String(e.id) : ""),
    el("td", { class: "hex" }, e.hex));
  const body = $("trace").tBodies[0];
  body.prepend(row);
  while (body.rows.length > 500) body.deleteRow(-1);
}

// ---- command panel -------------------------------------------------------------

const COMMANDS = {
  "status": "", "clock": "", "serial": "00000000000000012345",
  "register": "registration", "shift open": "", "receipt": "receipt", "correction": "correction",
  "cash in": "1000.00", "cash out": "100.00", "report": "", "archive": "1", "copy": "1",
  "shift close": "", "print": "--text Hello --cut", "cashier list": "",
  "setting read": "1", "printer-setting read": "1", "reregister": "registration",
  "fs-close": "0000000001054223", "raw": "307", "resend": "",
};
const EXAMPLES = {
  receipt: {
    kind: "sale",
    items: [{ name: "Хлеб", price: "45.90", quantity: "2", vat: "10%" },
            { name: "Молоко", price: "89.90", vat: "10%" }],
    payments: { cash: "181.70" },
  },
  correction: {
    kind: "sale", correction: { type: "self", date: "2026-12-01" },
    items: [{ name: "Коррекция", price: "100.00", vat: "20%" }],
  },
  registration: {
    inn: "7707083893", reg_number: "0000000001054223", tax_systems: ["osn"],
    ofd_inn: "7704211201", ofd_name: "ООО Первый ОФД", user: "ООО Ромашка",
    address: "г. Москва, ул. Садовая, 1", place: "Магазин у дома",
    fns_site: "www.nalog.gov.ru", email: "kassa@romashka.ru",
  },
};

function chooseCommand() {
  const c = $("cmd").value;
  const example = COMMANDS[c];
  const isDoc = EXAMPLES[example] !== undefined;
  $("cmd-input-label").hidden = !isDoc;
  $("cmd-args").value = isDoc ? "" : example;
  if (isDoc) $("cmd-input").value = JSON.stringify(EXAMPLES[example], null, 2);
}

function splitArgs(text) {
  // Words, or "quoted words" kept together.
  return [...text.matchAll(/"([^"]*)"|(\S+)/g)].map((m) => (m[1] !== undefined ? m[1] : m[2]));
}

function showCommand(r, status) {
  const box = $("cmd-result");
  const o = r.outcome || r.error || "failed";
  box.className = "result " + (o === "ok" ? "ok" : "bad");
  box.dataset.outcome = o;
  const result = r.reply && r.reply.result;
  box.dataset.code = result ? result.code : "";
  let text = `${r.command || ""}: ${o}` + (status !== 200 ? ` (HTTP ${status})` : "");
  if (result) text += ` — ${result.code} ${result.name}: ${result.meaning}`;
  if (r.message) text += ` — ${r.message}`;
  box.replaceChildren(el("div", { class: "summary" }, text),
    el("pre", {}, JSON.stringify(r.reply !== undefined ? r.reply : r, null, 2) +
      (r.stderr ? "\n" + r.stderr : "")));
}

// ---- history, the running command, documents -------------------------------------

function addHistory(h) {
  const row = el("tr", { class: h.outcome === "ok" ? "ok" : "bad" },
    el("td", { title: h.time }, h.time.slice(11)), el("td", {}, h.command),
    el("td", { class: "outcome" }, h.outcome), el("td", { class: "fd" }, h.fd ? String(h.fd) : ""),
    el("td", {}, `${(h.elapsed_ms / 1000).toFixed(1)} s`),
    el("td", { class: "faults" }, (h.faults_used || []).join("; ")));
  const body = $("history").tBodies[0];
  body.prepend(row);
  while (body.rows.length > 300) body.deleteRow(-1);
}

// What is running now: its time counts up here; the bench adds what the FS
// was last asked.
let running = null;
function showRunning(command, elapsedMs, fsLast) {
  if (!running || running.command !== command) {
    running = { command, since: Date.now() - elapsedMs, fsLast: "" };
    running.timer = setInterval(paintRunning, 100);
  }
  if (fsLast !== undefined) running.fsLast = fsLast;
  paintRunning();
}
function paintRunning() {
  if (!running) return;
  const box = $("running");
  box.hidden = false;
  box.textContent = `${running.command} running ${((Date.now() - running.since) / 1000).toFixed(1)} s` +
    (running.fsLast ? ` — FS last asked: ${running.fsLast}` : "");
}
function endRunning() {
  if (running) clearInterval(running.timer);
  running = null;
  $("running").hidden = true;
}

async function findDocuments() {
  const q = new URLSearchParams();
  if ($("doc-type").value) q.set("type", $("doc-type").value);
  if ($("doc-fd").value) q.set("fd", $("doc-fd").value);
  if ($("doc-text").value) q.set("text", $("doc-text").value);
  const { status, data } = await api("GET", "/api/documents?" + q);
  const body = $("doc-list").tBodies[0];
  body.replaceChildren();
  if (status !== 200) { body.append(el("tr", {}, el("td", {}, data.message || "failed"))); return; }
  if (!data.length) body.append(el("tr", { class: "none" }, el("td", {}, "no document found")));
  for (const d of data) {
    const link = (kind, label) => el("a", {
      class: "dl-" + kind, download: "",
      href: withToken(`/api/paper/${d.number}/${kind}` + (kind === "png" ? "?download=1" : "")),
    }, label);
    body.append(el("tr", { class: "found", "data-number": d.number, "data-fd": d.fd || "" },
      el("td", {}, d.fd ? `FD ${d.fd}` : "no FD"), el("td", {}, d.type), el("td", {}, d.title),
      el("td", { class: "downloads" }, link("png", "PNG"), " ", link("text", "text"), " ",
        link("json", "JSON"), " ", link("escpos", "ESC/POS"))));
  }
}

function clearRoll() {
  cards.clear();
  $("roll").replaceChildren();
}

async function sendCommand() {
  const command = $("cmd").value;
  const body = { command, args: splitArgs($("cmd-args").value) };
  if (!$("cmd-input-label").hidden) {
    try { body.input = JSON.parse($("cmd-input").value); } catch (e) { body.input = $("cmd-input").value; }
  }
  $("cmd-send").disabled = true;
  $("cmd-result").dataset.outcome = "running";
  showRunning(command, 0);
  try {
    const { status, data } = await api("POST", "/api/command", body);
    showCommand(data, status);
  } finally {
    $("cmd-send").disabled = false;
    endRunning();
  }
}

// ---- switches ------------------------------------------------------------------

const FS_COMMANDS = [
  ["any", "any command"], [0x30, "0x30 status"], [0x10, "0x10 shift parameters"],
  [0x11, "0x11 begin shift opening"], [0x12, "0x12 finish shift opening"],
  [0x13, "0x13 begin shift closing"], [0x14, "0x14 finish shift closing"],
  [0x15, "0x15 begin receipt"], [0x07, "0x07 document data"], [0xB7, "0xB7 marked goods"],
  [0x16, "0x16 finish receipt"], [0x17, "0x17 begin correction"],
  [0x18, "0x18 begin settlement report"], [0x19, "0x19 finish settlement report"],
  [0xA2, "0xA2 begin registration"], [0xA3, "0xA3 finish registration"],
  [0x06, "0x06 cancel document"], [0x04, "0x04 begin FS closing"], [0x05, "0x05 finish FS closing"],
  [0x36, "0x36 counters"], [0x20, "0x20 exchange status"], [0x40, "0x40 archive record"],
  [0x45, "0x45 read document"], [0x46, "0x46 next document item"],
];
const EFFECT_VALUES = { error: 3, delay: 3000, noise: 3, split: 20 };

function chooseEffect() {
  const e = $("fault-effect").value;
  $("fault-value-label").hidden = EFFECT_VALUES[e] === undefined;
  if (EFFECT_VALUES[e] !== undefined) $("fault-value").value = EFFECT_VALUES[e];
}

async function addFault() {
  const effect = $("fault-effect").value;
  const cmd = $("fault-command").value;
  const body = { command: cmd === "any" ? "any" : Number(cmd), effect,
                 count: $("fault-all").checked ? "all" : Number($("fault-count").value) };
  if (EFFECT_VALUES[effect] !== undefined) body.value = Number($("fault-value").value);
  const { status, data } = await api("POST", "/api/fs/faults", body);
  if (status === 200) showFs(data);
  else showCommand({ command: "fault", error: data.error, message: data.message }, status);
}

async function setCondition(body) {
  const { status, data } = await api("POST", "/api/fs/conditions", body);
  if (status === 200) showFs(data);
  else showCommand({ command: "condition", error: data.error, message: data.message }, status);
}

function wire() {
  for (const [v, label] of FS_COMMANDS) $("fault-command").append(el("option", { value: v }, label));
  for (const c of Object.keys(COMMANDS)) $("cmd").append(el("option", { value: c }, c));
  $("cmd").value = "receipt";
  chooseCommand();
  chooseEffect();
  $("cmd").addEventListener("change", chooseCommand);
  $("cmd-send").addEventListener("click", sendCommand);
  $("fault-effect").addEventListener("change", chooseEffect);
  $("fault-add").addEventListener("click", addFault);
  $("fault-clear").addEventListener("click", async () => showFs((await api("DELETE", "/api/fs/faults")).data));
  $("fs-memory").addEventListener("change", () => setCondition({ memory: $("fs-memory").value }));
  $("fs-days-set").addEventListener("click", () => setCondition({ days_left: Number($("fs-days").value) }));
  $("fs-backlog").addEventListener("change", () => setCondition({ ofd_backlog: $("fs-backlog").checked }));
  $("fs-ofd").addEventListener("change", () => setCondition({ ofd: $("fs-ofd").value }));
  $("ofd-ack").addEventListener("click", () => setCondition({ ofd_ack: true }));
  const printer = (state) => async () => showSwitches((await api("POST", "/api/printer", { state })).data);
  $("paper-pull").addEventListener("click", printer("paper-end"));
  $("paper-load").addEventListener("click", printer("ready"));
  $("printer-silent").addEventListener("click", printer("silent"));
  // Busy until the register has started again.
  const post = (path) => async (e) => {
    e.target.disabled = true;
    try {
      const { status, data } = await api("POST", path);
      if (status === 200) showSwitches(data);
      else showCommand({ command: path, error: data.error, message: data.message }, status);
    } finally {
      e.target.disabled = false;
    }
  };
  $("power-cut").addEventListener("click", post("/api/power-cut"));
  $("register-reset").addEventListener("click", post("/api/reset"));
  $("roll-clear").addEventListener("click", () => api("DELETE", "/api/paper"));
  $("scenario-new").addEventListener("click", () => api("DELETE", "/api/scenario"));
  for (const id of ["export", "scenario-save", "plain-link"])
    $(id).setAttribute("href", withToken($(id).getAttribute("href")));
  $("doc-find").addEventListener("click", findDocuments);
  $("usb-toggle").addEventListener("click", async () => {
    const attached = $("usb-toggle").dataset.attached === "true";
    showSwitches((await api("POST", "/api/usb", { attached: !attached })).data);
  });
}

// ---- start ---------------------------------------------------------------------

function showMetrics() {
  const m = window.benchMetrics;
  const d = m.paperDelays;
  $("metrics").textContent = `page loaded in ${m.loadMs !== undefined ? m.loadMs.toFixed(0) : "…"} ms` +
    (d.length ? `; printed → on the roll: last ${d[d.length - 1]} ms, ` +
      `median ${[...d].sort((a, b) => a - b)[Math.floor(d.length / 2)]} ms over ${d.length}` : "");
}

async function start() {
  wire();
  const { data: state } = await api("GET", "/api/state");
  showSwitches(state);
  showFs(state.fs);
  const [{ data: paper }, { data: trace }, { data: fsLog }, { data: history }] = await Promise.all(
    [api("GET", "/api/paper"), api("GET", "/api/trace"), api("GET", "/api/fs/log"),
     api("GET", "/api/history")]);
  for (const d of paper.slice().reverse()) if (!d.printing) addDocument(d);
  for (const h of history) addHistory(h);
  for (const t of trace) addTrace(t);
  showFsLog(fsLog.slice(-200));

  const events = new EventSource(withToken(`/api/events?after=${state.last_event}`));
  events.addEventListener("open", () => pill("st-live", "live", true));
  events.addEventListener("error", () => pill("st-live", "reconnecting", false));
  events.addEventListener("paper", (e) => { const d = JSON.parse(e.data); addDocument(d, d.printed_ms); });
  events.addEventListener("printing", (e) => showPrinting(JSON.parse(e.data).number));
  events.addEventListener("trace", (e) => addTrace(JSON.parse(e.data)));
  events.addEventListener("fs", (e) => { const j = JSON.parse(e.data); showFs(j.state); showFsLog(j.log); });
  events.addEventListener("switches", (e) => showSwitches(JSON.parse(e.data)));
  events.addEventListener("command", (e) => {
    addHistory(JSON.parse(e.data));
    if ($("cmd-result").dataset.outcome !== "running") endRunning();
  });
  events.addEventListener("running", (e) => {
    const j = JSON.parse(e.data);
    showRunning(j.command, j.elapsed_ms, j.fs_last);
  });
  events.addEventListener("roll-cleared", clearRoll);
  events.addEventListener("reset", () => {
    clearRoll();
    $("trace").tBodies[0].replaceChildren();
    $("history").tBodies[0].replaceChildren();
    $("fs-log").textContent = "";
  });
  events.addEventListener("resync", () => location.reload());
}

window.addEventListener("load", () => {
  const nav = performance.getEntriesByType("navigation")[0];
  window.benchMetrics.loadMs = nav ? nav.loadEventStart - nav.startTime : undefined;
  showMetrics();
});
document.addEventListener("DOMContentLoaded", start);
