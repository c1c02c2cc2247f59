// The live view's page: one WebSocket of updates, applied once per animation frame so that
// a fast run (20 files a second and more) costs one redraw a frame, however many files came.
"use strict";

const token = new URLSearchParams(location.search).get("token");
const withToken = (path, extra) => {
  const query = new URLSearchParams(extra || {});
  if (token) query.set("token", token);
  const text = query.toString();
  return text ? `${path}?${text}` : path;
};
const $ = (id) => document.getElementById(id);
const LABELS = { background: "Background", collection: "Collection", stop: "Stop" };

// Plots
function plot(element, options, data) {
  return new uPlot({ width: element.clientWidth || 800, height: options.height || 260, ...options }, data, element);
}
const axisStyle = { stroke: "#333", grid: { stroke: "#eee" } };
// Ticks of values far from 1 (single beams are around 1e-4) in exponent form.
const ticks = (u, splits) => splits.map((v) => v === 0 ? "0" :
  Math.abs(v) < 0.01 || Math.abs(v) >= 1e6 ? v.toExponential(1) : String(+v.toPrecision(4)));
const chromatogram = plot($("chromatogram"), {
  height: 240,
  scales: { x: { time: false } },
  axes: [{ ...axisStyle, label: "Retention time (min)" }, { ...axisStyle, label: "Gram-Schmidt", size: 70 }],
  series: [{ label: "min", value: (u, v) => v == null ? "" : v.toFixed(3) },
           { label: "Gram-Schmidt", stroke: "#1f5fbf", width: 1.5, points: { show: false } }],
  cursor: { drag: { x: false, y: false } },
}, [[], []]);
const absorbance = plot($("absorbance"), {
  scales: { x: { time: false, dir: -1 } },  // wavenumbers high to low, as IR spectra are read
  axes: [{ ...axisStyle, label: "Wavenumber (cm\u207b\u00b9)" }, { ...axisStyle, label: "Absorbance", size: 60 }],
  series: [{ label: "cm\u207b\u00b9", value: (u, v) => v == null ? "" : v.toFixed(1) },
           { label: "latest", stroke: "#1f5fbf", width: 1, points: { show: false } },
           { label: "selected", stroke: "#c0392b", width: 1.5, points: { show: false } }],
}, [[], [], []]);
const singlebeam = plot($("singlebeam"), {
  height: 220,
  scales: { x: { time: false, dir: -1 } },
  axes: [{ ...axisStyle, label: "Wavenumber (cm\u207b\u00b9)" }, { ...axisStyle, label: "Single beam", size: 70, values: ticks }],
  series: [{ label: "cm\u207b\u00b9", value: (u, v) => v == null ? "" : v.toFixed(1) },
           { label: "reference", stroke: "#555", width: 1, points: { show: false } },
           { label: "latest (reference \u00d7 10^-A)", stroke: "#1f5fbf", width: 1, points: { show: false } }],
}, [[], [], []]);
const interferogram = plot($("interferogram"), {
  height: 220,
  scales: { x: { time: false } },
  axes: [{ ...axisStyle, label: "Sample" }, { ...axisStyle, label: "Interferogram (V)", size: 60 }],
  series: [{ label: "sample" }, { label: "latest", stroke: "#1f5fbf", width: 1, points: { show: false } }],
}, [[], []]);

const axis = (first, last, count) => {
  const x = new Float64Array(count), step = count > 1 ? (last - first) / (count - 1) : 0;
  for (let i = 0; i < count; i++) x[i] = first + step * i;
  return x;
};

// The state the page shows, and what has come since the last frame.
const view = { minutes: [], gs: [], files: [], latest: null, selected: null, reference: null };
let pending = { points: [], latest: null, state: null, reset: false };
window.liveView = { chromatogram, absorbance, singlebeam, interferogram, view };
let frameAsked = false;

function ask() {
  if (!frameAsked) {
    frameAsked = true;
    requestAnimationFrame(frame);
  }
}

function frame() {
  frameAsked = false;
  const p = pending;
  pending = { points: [], latest: null, state: null, reset: false };
  if (p.reset || p.points.length) {
    for (const point of p.points) {
      view.minutes.push(point.minutes);
      view.gs.push(point.gs);
      view.files.push(point.index);
    }
    chromatogram.setData([view.minutes, view.gs]);
  }
  if (p.latest || p.reset) {
    if (p.latest) view.latest = p.latest;
    drawLatest();
  }
  if (p.state) showState(p.state);
}

function drawLatest() {
  const latest = view.latest;
  if (latest && latest.ifg) {
    interferogram.setData([axis(0, latest.ifg.length - 1, latest.ifg.length), latest.ifg]);
  }
  drawSpectra();
}

function drawSpectra() {
  const latest = view.latest && view.latest.abs, selected = view.selected;
  const base = latest || selected;
  if (!base) {
    absorbance.setData([[], [], []]);
  } else {
    const same = (s) => s && s.y.length === base.y.length && s.first === base.first && s.last === base.last;
    const x = axis(base.first, base.last, base.y.length);
    const blank = new Array(base.y.length).fill(null);
    absorbance.setData([x, same(latest) ? latest.y : blank, same(selected) ? selected.y : blank]);
  }
  const ref = view.reference;
  if (ref) {
    const sample = latest && latest.y.length === ref.y.length && latest.first === ref.first &&
      latest.last === ref.last ? ref.y.map((r, i) => r * Math.pow(10, -latest.y[i])) : new Array(ref.y.length).fill(null);
    singlebeam.setData([axis(ref.first, ref.last, ref.y.length), ref.y, sample]);
  }
}

function showState(state) {
  const status = $("status");
  status.textContent = state.status_name;
  status.className = "status " + state.status_name;
  $("file-count").textContent = state.files ?? 0;
  $("scan-count").textContent = state.scans ?? 0;
  $("voltage").textContent = state.voltage == null ? "\u2013" : state.voltage.toFixed(3);
  $("last-error").textContent = state.last_error ? `${state.last_error} (${state.last_error_name})` : "0";
}

function say(text, ok) {
  const message = $("message");
  message.textContent = text;
  message.className = ok ? "ok" : "";
}

const errorText = (action, error, refused) =>
  `${LABELS[action] || action} ${refused ? "refused" : "ended"}: ` +
  (error.code == null ? error.name : `error ${error.code} (${error.name})`) +
  (error.detail ? ` \u2013 ${error.detail}` : "");

function showRun(run) {
  $("run-mode").textContent = run && run.mode ? `${run.mode}, ${run.files || "until stopped"} \u00d7 ${run.scans} scans` : "none";
}

function showSettings(settings) {
  const list = $("settings");
  list.replaceChildren();
  for (const [name, value] of Object.entries(settings || {})) {
    const dt = document.createElement("dt"), dd = document.createElement("dd");
    dt.textContent = name.replace(/_/g, " ");
    dd.textContent = Array.isArray(value) ? value.join(" \u2013 ") : String(value);
    list.append(dt, dd);
  }
}

function showDownloads(files) {
  const list = $("downloads");
  list.replaceChildren();
  for (const file of files || []) {
    const item = document.createElement("li");
    const link = (text, extra) => {
      const a = document.createElement("a");
      a.href = withToken("files/" + encodeURIComponent(file.name), extra);
      a.textContent = text;
      return a;
    };
    item.append(link(file.name), ` (${(file.size / 1024).toFixed(1)} KiB)`);
    if (file.conversions) item.append(" \u00b7 ", link("JCAMP-DX", { as: "jcamp" }), " \u00b7 ", link("CSV", { as: "csv" }));
    list.append(item);
  }
}

function showEnd(ended) {
  if (!ended) return;
  if (ended.error) say(errorText(ended.mode, ended.error, ended.refused), false);
  else say(`${LABELS[ended.mode]} ${ended.stopped ? "stopped after" : "done:"} ${ended.files} files`, true);
  if (ended.reference) view.reference = ended.reference;
  if (ended.mode === "collection" && !ended.refused) {
    const body = $("peaks").tBodies[0];
    body.replaceChildren();
    ended.peaks.forEach((peak, k) => {
      const row = body.insertRow();
      for (const text of [k + 1, peak.minutes.toFixed(3), peak.index, peak.gs.toPrecision(4),
                          peak.bands.map(([x]) => x.toFixed(0)).join(", ")]) {
        row.insertCell().textContent = text;
      }
    });
    $("end").hidden = false;
  }
  showDownloads(ended.downloads);
  drawSpectra();
}

function resetRun() {
  view.minutes = []; view.gs = []; view.files = []; view.latest = null; view.selected = null;
  pending.points = []; pending.latest = null; pending.reset = true;
  $("selected").textContent = "";
  $("end").hidden = true;
}

// Updates
const handlers = {
  snapshot(m) {
    resetRun();
    const [files, minutes, gs] = m.chromatogram;
    files.forEach((index, i) => pending.points.push({ index, minutes: minutes[i], gs: gs[i] }));
    pending.latest = m.latest;
    pending.state = m.state;
    view.reference = m.reference;
    $("files").value = m.defaults[(m.run && m.run.mode || "collection") + "_files"];
    $("scans").value = m.defaults.scans;
    showRun(m.run);
    showSettings(m.settings);
    showDownloads(m.downloads);
    showEnd(m.ended);
  },
  state(m) { pending.state = m.state; },
  started(m) {
    if (m.run.mode === "collection") resetRun();
    showRun(m.run);
    showSettings(m.settings);
    showDownloads(m.downloads);
    say(`${LABELS[m.run.mode]} running`, true);
  },
  point(m) { pending.points.push(m); },
  latest(m) { pending.latest = m; },
  ended(m) { frame(); showEnd(m); },
};

function connect() {
  const ws = new WebSocket(withToken(`ws://${location.host}/ws`));
  ws.onopen = () => { $("connection").textContent = ""; };
  ws.onmessage = (event) => {
    const message = JSON.parse(event.data);
    handlers[message.type](message);
    ask();
  };
  ws.onclose = () => {
    $("connection").textContent = "reconnecting\u2026";
    setTimeout(connect, 1000);
  };
}

// Actions
async function post(action, body) {
  let response;
  try {
    response = await fetch(withToken(`api/${action}`), {
      method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body || {}),
    });
  } catch (e) {
    say(`${LABELS[action]} failed: the server cannot be reached`, false);
    return;
  }
  const reply = await response.json().catch(() => ({}));
  if (reply.error) say(errorText(action, reply.error, true), false);
}

// An empty field: the server's default, not 0 (which would run until stopped).
const count = (id) => $(id).value.trim() === "" ? null : Number($(id).value);
const runSettings = () => ({ files: count("files"), scans: count("scans") });
$("background").onclick = () => post("background", runSettings());
$("collection").onclick = () => post("collection", runSettings());
$("stop").onclick = () => post("stop");

// A chromatogram point: that file's spectrum, read back from the run's files.
chromatogram.over.addEventListener("click", async () => {
  const i = chromatogram.cursor.idx;
  if (i == null || i >= view.files.length) return;
  const response = await fetch(withToken("api/spectrum", { index: view.files[i] }));
  const reply = await response.json();
  if (reply.error) {
    $("selected").textContent = reply.error.detail;
    return;
  }
  view.selected = reply;
  const bands = reply.bands.map(([x]) => x.toFixed(0)).join(", ");
  $("selected").textContent = `File ${reply.index} at ${reply.minutes.toFixed(3)} min: strongest bands ${bands} cm\u207b\u00b9`;
  drawSpectra();
});

for (const button of document.querySelectorAll("#tabs button")) {
  button.onclick = () => {
    for (const other of document.querySelectorAll("#tabs button")) {
      other.classList.toggle("active", other === button);
      $(other.dataset.tab).hidden = other !== button;
    }
    for (const u of [absorbance, singlebeam, interferogram]) u.setSize({ width: u.root.parentElement.clientWidth, height: u.height });
  };
}
window.addEventListener("resize", () => {
  for (const u of [chromatogram, absorbance, singlebeam, interferogram]) {
    if (u.root.parentElement.clientWidth) u.setSize({ width: u.root.parentElement.clientWidth, height: u.height });
  }
});

connect();
