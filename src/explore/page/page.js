"use strict";
// The explorer's page. The controls are built from /keywords.json (a keyword the program adds
// gets its control, slider and group from the table alone); the scene lives in the address
// (shareable, back and forward work) and in the browser's storage, with undo and redo.

const STEPS = [8, 4, 1];
const GROUPS = [
  ["Fractal", ["QUAT_CONSTANT", "MAX_ITERATIONS", "NEAR_SURFACE", "NEAR_QUALITY"]],
  ["Slice", []],  // every SLICE_ keyword
  ["View", ["YAW_ANGLE", "PITCH_ANGLE", "ROLL_ANGLE", "CENTER_POSITION", "XWIDTH_REAL",
            "YWIDTH_REAL", "TOPRIGHT_CORNER", "BOTTOMLEFT_CORNER"]],
  ["Colours and light", ["COLOR_AMBIENT", "COLOR_DIFFUSE", "BACKGROUND_TOP", "BACKGROUND_BOTTOM",
                         "LIGHT_DIRECTION", "SPECULAR", "SPECULAR_COLOR", "SHADOWS",
                         "AMBIENT_OCCLUSION"]],
  ["Quality", ["ANTIALIAS"]],
];
const LABELS = {
  QUAT_CONSTANT: "Julia constant c", MAX_ITERATIONS: "Iterations",
  NEAR_SURFACE: "Surface distance", NEAR_QUALITY: "Refinement tolerance %",
  YAW_ANGLE: "Yaw °", PITCH_ANGLE: "Pitch °", ROLL_ANGLE: "Roll °", CENTER_POSITION: "Centre",
  XWIDTH_REAL: "View width", YWIDTH_REAL: "View height", TOPRIGHT_CORNER: "Top-right corner",
  BOTTOMLEFT_CORNER: "Bottom-left corner", COLOR_AMBIENT: "Shadow colour",
  COLOR_DIFFUSE: "Surface colour", BACKGROUND_TOP: "Sky, top", BACKGROUND_BOTTOM: "Sky, bottom",
  LIGHT_DIRECTION: "Light direction", SPECULAR: "Highlight", SPECULAR_COLOR: "Highlight colour",
  SHADOWS: "Shadows", AMBIENT_OCCLUSION: "Ambient occlusion", ANTIALIAS: "Antialiasing",
  SLICE_NORMAL: "Slice direction", SLICE_OFFSET: "Slice offset",
};
// Given by the size controls, or shaping only the files of a command-line run: not edited.
const NOT_EDITED = new Set(["XWIDTH_PIXELS", "YWIDTH_PIXELS", "OUTPUT_PNGBITS"]);
// Slider spans where the table accepts any number; the table's own range bounds the rest.
const SPANS = {
  QUAT_CONSTANT: [-2, 2], MAX_ITERATIONS: [2, 100], NEAR_QUALITY: [0, 100],
  YAW_ANGLE: [-180, 180], PITCH_ANGLE: [-180, 180], ROLL_ANGLE: [-180, 180],
  LIGHT_DIRECTION: [-2, 2], SLICE_NORMAL: [-1, 1], SLICE_OFFSET: [-2, 2],
};
const LOG_SLIDERS = { NEAR_SURFACE: [-6, 0] };  // powers of ten
const STORE = "zantir-explore-scene";
const client = Math.random().toString(36).slice(2, 12);

let startTable = null;  // the starting scene's table
let table = null;       // the table of the scene shown (starting, opened or example)
let base = "start";     // what the query is read over: "start" or "defaults"
let state = {};         // keyword name -> array of value strings, as sent
let initial = {};
let inputs = {};        // keyword name -> [{number, range}] per value
let view = { w: 0, h: 0 };
let fit = false;
let generation = 0;
const undoStack = [];
const redoStack = [];
let committed = "";     // the scene as last kept in history

const $ = (id) => document.getElementById(id);

// A message beside the image: a render's refusal ("render") goes with the next image, any other
// with the next change.
function showError(text, kind) {
  $("error").textContent = text;
  $("error").dataset.kind = kind || "note";
}

function label(name) {
  if (LABELS[name]) return LABELS[name];
  const words = name.toLowerCase().replace(/_/g, " ");
  return words.charAt(0).toUpperCase() + words.slice(1);
}

function sizesFor(widths) {
  const list = [];
  for (const w of widths) {
    const h = Math.max(1, Math.round(w * table.height / table.width));
    if (!list.some((s) => s.w === w)) list.push({ w, h });
  }
  return list;
}

// The scene as query pairs, without the image size; `over` replaces some keywords' values.
function sceneQuery(over) {
  const parts = ["base=" + base];
  const values = Object.assign({}, state, over || {});
  for (const name of Object.keys(values)) {
    parts.push(name + "=" + values[name].map(encodeURIComponent).join(","));
  }
  if (table.texture && !$("texture").checked) parts.push("texture=0");
  return parts.join("&");
}

function query(size, over) {
  return sceneQuery(over) + "&width=" + size.w + "&height=" + size.h;
}

function toHex(values) {
  return "#" + values.slice(0, 3).map((v) => {
    const n = Math.max(0, Math.min(255, Math.round(Number(v) * 255)));
    return n.toString(16).padStart(2, "0");
  }).join("");
}

// Short text that reads back to the same double (JavaScript's own shortest form).
function short(value) {
  return String(Number(value));
}

function setValue(name, index, text) {
  state[name][index] = String(text);
  if (name === "SLICE_NORMAL" && direction) direction.sync();
  const field = inputs[name] && inputs[name][index];
  if (!field) return;
  if (field.number.value !== state[name][index]) field.number.value = state[name][index];
  if (field.range) field.range.value = field.toSlider(state[name][index]);
  if (inputs[name].color) inputs[name].color.value = toHex(state[name]);
}

function sliderFor(keyword) {
  if (keyword.kind === "text") return null;
  if (LOG_SLIDERS[keyword.name]) {
    const [lo, hi] = LOG_SLIDERS[keyword.name];
    return { min: lo, max: hi, step: 0.01, toSlider: (v) => Math.log10(Math.max(Number(v), 1e-300)),
             fromSlider: (s) => short(Number(Math.pow(10, Number(s)).toPrecision(3))) };
  }
  let lo = keyword.min, hi = keyword.max;
  const span = SPANS[keyword.name];
  if (span) {
    lo = lo === undefined ? span[0] : Math.max(lo, span[0]);
    hi = hi === undefined ? span[1] : Math.min(hi, span[1]);
  }
  if (keyword.kind === "color") [lo, hi] = [0, 1];
  if (lo === undefined || hi === undefined || !(hi > lo)) return null;
  if (keyword.kind === "int" && hi - lo > 1000) hi = lo + 1000;
  const step = keyword.kind === "int" ? 1 : (hi - lo) / 2000;
  return { min: lo, max: hi, step, toSlider: (v) => v,
           fromSlider: (s) => (keyword.kind === "int" ? String(Math.round(Number(s)))
                                                      : short(Number(Number(s).toPrecision(4)))) };
}

function buildControl(parent, keyword) {
  const box = document.createElement("div");
  box.className = "kw";
  box.dataset.keyword = keyword.name;
  const title = document.createElement("label");
  title.textContent = label(keyword.name);
  const name = document.createElement("span");
  name.className = "name";
  name.textContent = keyword.name;
  title.appendChild(name);
  title.title = keyword.meaning + " Accepted: " + keyword.range + ".";
  box.appendChild(title);
  const fields = [];
  inputs[keyword.name] = fields;
  const slider = sliderFor(keyword);
  const parts = keyword.values.split(" ");
  for (let i = 0; i < keyword.count; i++) {
    const row = document.createElement("div");
    row.className = "row";
    const number = document.createElement("input");
    number.type = keyword.kind === "text" ? "text" : "number";
    number.step = "any";
    number.value = state[keyword.name][i];
    number.title = parts[i] || "";
    number.addEventListener("change", () => {
      if (number.value.trim() === "") return;  // emptied to type anew
      setValue(keyword.name, i, number.value.trim());
      changed(false);
    });
    const field = { number, range: null, toSlider: (v) => v };
    if (slider) {
      const range = document.createElement("input");
      range.type = "range";
      range.min = String(slider.min);
      range.max = String(slider.max);
      range.step = String(slider.step);
      field.toSlider = slider.toSlider;
      range.value = slider.toSlider(state[keyword.name][i]);
      range.addEventListener("input", () => {
        setValue(keyword.name, i, slider.fromSlider(range.value));
        changed(true);
      });
      range.addEventListener("change", () => changed(false));
      field.range = range;
      row.appendChild(range);
    }
    row.appendChild(number);
    if (keyword.count > 1) {
      const hint = document.createElement("span");
      hint.className = "hint";
      hint.textContent = parts[i] || "";
      row.insertBefore(hint, row.firstChild);
    }
    fields.push(field);
    box.appendChild(row);
  }
  if (keyword.kind === "color") {
    const color = document.createElement("input");
    color.type = "color";
    color.value = toHex(state[keyword.name]);
    color.addEventListener("input", () => {
      const hex = color.value;
      for (let i = 0; i < 3; i++) {
        const byte = parseInt(hex.substr(1 + 2 * i, 2), 16);
        setValue(keyword.name, i, short(byte / 255));
      }
      changed(true);
    });
    color.addEventListener("change", () => changed(false));
    fields.color = color;
    title.appendChild(document.createTextNode(" "));
    title.appendChild(color);
  }
  if (keyword.name === "SLICE_NORMAL" && keyword.count === 4) buildDirection(box);
  const hint = document.createElement("div");
  hint.className = "hint";
  hint.textContent = keyword.meaning;
  box.appendChild(hint);
  parent.appendChild(box);
}

// ---- The slice's normal as a direction: its angle from the k axis (tilt), its turn in the
// r-i plane and its lift toward j, so that n = (sin t cos l cos u, sin t cos l sin u,
// sin t sin l, cos t) for tilt t, turn u and lift l. The angles write the four numbers, short;
// right angles give exact zeros and ones.

let direction = null;  // the slice's direction control while it is shown

function cosDegrees(d) {
  const m = ((d % 360) + 360) % 360;
  if (m === 0) return 1;
  if (m === 90 || m === 270) return 0;
  if (m === 180) return -1;
  return Math.cos(d * Math.PI / 180);
}

function sinDegrees(d) {
  return cosDegrees(d - 90);
}

// Twelve digits and no negative zero: what the angles give, written short.
function tidy(v) {
  const t = short(Number(v.toPrecision(12)));
  return t === "-0" ? "0" : t;
}

function normalOf(tilt, turn, lift) {
  const side = sinDegrees(tilt);
  return [side * cosDegrees(lift) * cosDegrees(turn), side * cosDegrees(lift) * sinDegrees(turn),
          side * sinDegrees(lift), cosDegrees(tilt)].map(tidy);
}

const degrees = (radians) => Number((radians * 180 / Math.PI).toFixed(1));

function buildDirection(box) {
  const angles = { tilt: 0, turn: 0, lift: 0 };
  const fields = {};
  const wrap = document.createElement("div");
  wrap.className = "direction";
  const disc = document.createElement("canvas");
  disc.width = disc.height = 96;
  disc.className = "disc";
  disc.title = "Drag: the centre is the k axis, the rim its opposite; the angle is the turn";
  wrap.appendChild(disc);
  const sliders = document.createElement("div");
  sliders.className = "angles";
  for (const [key, text, lo, hi, title] of [
      ["tilt", "tilt °", 0, 180, "Angle from the k axis"],
      ["turn", "turn °", -180, 180, "Turn in the r-i plane, from r toward i"],
      ["lift", "lift °", -90, 90, "Lift out of the r-i plane, toward j"]]) {
    const row = document.createElement("div");
    row.className = "row";
    const hint = document.createElement("span");
    hint.className = "hint";
    hint.textContent = text;
    row.title = title;
    const range = document.createElement("input");
    range.type = "range";
    range.min = String(lo);
    range.max = String(hi);
    range.step = "0.5";
    range.dataset.angle = key;
    const number = document.createElement("input");
    number.type = "number";
    number.step = "any";
    number.dataset.angle = key;
    const take = (value, moving) => {
      const v = Number(value);
      if (String(value).trim() === "" || !Number.isFinite(v)) return;
      angles[key] = Math.max(lo, Math.min(hi, v));
      write(moving);
    };
    range.addEventListener("input", () => take(range.value, true));
    range.addEventListener("change", () => changed(false));
    number.addEventListener("change", () => take(number.value, false));
    row.append(hint, range, number);
    sliders.appendChild(row);
    fields[key] = { range, number };
  }
  wrap.appendChild(sliders);
  box.appendChild(wrap);

  const draw = () => {
    const g = disc.getContext("2d");
    const c = disc.width / 2, radius = c - 6;
    g.clearRect(0, 0, disc.width, disc.height);
    g.strokeStyle = "#556";
    g.fillStyle = "#1c1d22";
    g.beginPath();
    g.arc(c, c, radius, 0, 2 * Math.PI);
    g.fill();
    g.stroke();
    g.beginPath();
    g.arc(c, c, radius / 2, 0, 2 * Math.PI);
    g.moveTo(c - radius, c);
    g.lineTo(c + radius, c);
    g.moveTo(c, c - radius);
    g.lineTo(c, c + radius);
    g.stroke();
    const at = radius * angles.tilt / 180;
    const x = c + at * cosDegrees(angles.turn), y = c - at * sinDegrees(angles.turn);
    g.fillStyle = angles.lift >= 0 ? "#6ab" : "#b86";
    g.beginPath();
    g.arc(x, y, 4 + 3 * Math.abs(sinDegrees(angles.lift)), 0, 2 * Math.PI);
    g.fill();
  };
  const show = () => {
    for (const key of Object.keys(fields)) {
      fields[key].range.value = String(angles[key]);
      fields[key].number.value = String(angles[key]);
    }
    draw();
  };
  // The angles into the normal's four numbers.
  let writing = false;
  const write = (moving) => {
    const n = normalOf(angles.tilt, angles.turn, angles.lift);
    writing = true;
    n.forEach((v, i) => setValue("SLICE_NORMAL", i, v));
    writing = false;
    show();
    changed(moving);
  };
  // The normal's numbers into the angles; a turn or lift the normal does not fix stays.
  const sync = () => {
    if (writing) return;
    const [r, i, j, k] = state.SLICE_NORMAL.map(Number);
    const length = Math.hypot(r, i, j, k);
    if (!(length > 0) || !Number.isFinite(length)) return;
    angles.tilt = degrees(Math.acos(Math.max(-1, Math.min(1, k / length))));
    const side = Math.hypot(r, i, j);
    if (side > 0) {
      angles.lift = degrees(Math.asin(Math.max(-1, Math.min(1, j / side))));
      if (Math.hypot(r, i) > 0) angles.turn = degrees(Math.atan2(i, r));
    }
    show();
  };
  let dragging = false;
  const pick = (e, moving) => {
    const rect = disc.getBoundingClientRect();
    const c = rect.width / 2, radius = c - 6 * rect.width / disc.width;
    const dx = e.clientX - rect.left - c, dy = c - (e.clientY - rect.top);
    const snap = (v, to) => (Math.abs(v - to) < 3 ? to : v);
    angles.tilt = snap(snap(snap(Math.min(180, 180 * Math.hypot(dx, dy) / radius), 0), 90), 180);
    if (Math.hypot(dx, dy) > 2) {
      const turn = degrees(Math.atan2(dy, dx));
      angles.turn = [-180, -90, 0, 90, 180].reduce((v, to) => snap(v, to), turn);
    }
    angles.tilt = Number(angles.tilt.toFixed(1));
    write(moving);
  };
  disc.addEventListener("pointerdown", (e) => {
    dragging = true;
    disc.setPointerCapture(e.pointerId);
    pick(e, true);
  });
  disc.addEventListener("pointermove", (e) => { if (dragging) pick(e, true); });
  const end = () => {
    if (!dragging) return;
    dragging = false;
    rested();
  };
  disc.addEventListener("pointerup", end);
  disc.addEventListener("pointercancel", end);
  direction = { sync };
  sync();
}

// The controls of the table's given keywords (or of exactly `names`), with their values.
function buildControls(values, names) {
  const root = $("controls");
  root.textContent = "";
  inputs = {};
  state = {};
  direction = null;
  const wanted = (k) => (names ? names.includes(k.name) : k.given) && k.kind !== "text" &&
                        !NOT_EDITED.has(k.name);
  const editable = table.keywords.filter(wanted);
  for (const keyword of editable) {
    state[keyword.name] = (values[keyword.name] || keyword.value).slice();
  }
  const groups = GROUPS.map(([title, names]) => [title, title === "Slice"
      ? editable.map((k) => k.name).filter((n) => n.startsWith("SLICE_")) : names]);
  const grouped = (n) => groups.some(([, names]) => names.includes(n));
  // Keywords no group names still get their controls, from the table alone.
  groups.push(["More", editable.map((k) => k.name).filter((n) => !grouped(n))]);
  for (const [title, names] of groups) {
    const members = names.map((n) => editable.find((k) => k.name === n)).filter(Boolean);
    if (members.length === 0) continue;
    const group = document.createElement("details");
    group.open = groupOpen(title);
    group.addEventListener("toggle", () => keepGroup(title, group.open));
    const summary = document.createElement("summary");
    summary.textContent = title;
    group.appendChild(summary);
    for (const keyword of members) buildControl(group, keyword);
    root.appendChild(group);
  }
}

// Which groups are open, as the user left them; the first three at first.
const GROUPS_KEY = "zantir-explore-groups";

function groupOpen(title) {
  try {
    const kept = JSON.parse(localStorage.getItem(GROUPS_KEY) || "{}");
    if (typeof kept[title] === "boolean") return kept[title];
  } catch (e) { /* none kept */ }
  return ["Fractal", "Slice", "View"].includes(title);
}

function keepGroup(title, open) {
  try {
    const kept = JSON.parse(localStorage.getItem(GROUPS_KEY) || "{}");
    kept[title] = open;
    localStorage.setItem(GROUPS_KEY, JSON.stringify(kept));
  } catch (e) { /* storage off: the groups open as at first */ }
}

// ---- Rendering: one coarse request at most while the scene moves; the newest wins. A pass is
// {step} (every step-th pixel) or, once the sharp image is shown and the page rests,
// {step: 1, aa} (the image again with aa x aa rays a pixel), each replacing the one before.

let job = null;   // the request in flight: {gen, pass, controller}
let want = null;  // what is still to show: {gen, passes}
let refineTimer = 0;
let idleTimer = 0;
let shownGen = 0;
let started = 0;
let sharpMs = 0;  // the last sharp image's render time, for what a finer pass would take
const REFINE_KEY = "zantir-explore-refine";
// Waiting this long after the sharp image counts as waiting for a finer one.
const IDLE_MS = 300;
// Passes predicted to take longer than this are not begun.
const REFINE_CAP_MS = 20000;

function showProgress(text, fraction) {
  $("progress").textContent = text;
  $("bar").firstChild.style.width = Math.round(fraction * 100) + "%";
}

function passesOf(steps) {
  return steps.map((step) => ({ step }));
}

function schedule(passes, fresh) {
  clearTimeout(idleTimer);
  if (fresh) {
    generation++;
    started = performance.now();
  }
  want = { gen: generation, passes: passes.slice() };
  if (passes.some((p) => !p.aa)) {
    $("view").dataset.done = "0";
    $("view").dataset.antialias = "";
  }
  pump();
}

function isCoarse(pass) {
  return pass.step === STEPS[0];
}

function pump() {
  if (!want || want.passes.length === 0) return;
  if (job) {
    if (job.gen === want.gen) return;        // its own next pass follows
    if (isCoarse(job.pass)) return;          // a coarse frame is never given up
    job.controller.abort();                  // a finer one of an older scene is
    job = null;
  }
  const gen = want.gen;
  const pass = want.passes.shift();
  const controller = new AbortController();
  job = { gen, pass, controller };
  const over = pass.aa ? { ANTIALIAS: [String(pass.aa)] } : null;
  const q = query(view, over) + "&client=" + client + "&step=" + pass.step;
  fetchPass(q, gen, pass, controller.signal).finally(() => {
    if (job && job.controller === controller) job = null;
    pump();
  });
}

function sceneAntialias() {
  return state.ANTIALIAS ? Number(state.ANTIALIAS[0]) : 1;
}

// The finer passes the scene allows: more rays a pixel than its own, within the ray budget and
// a time that waiting is worth.
function refinePasses() {
  const own = sceneAntialias();
  return [2, 3, 4, 6, 8].filter((aa) => aa > own && view.w * view.h * aa * aa <= table.maxRays &&
                                        sharpMs * (aa * aa) / (own * own) <= REFINE_CAP_MS)
                        .map((aa) => ({ step: 1, aa }));
}

function refineWanted() {
  return $("refine").checked;
}

// After the sharp image, a wait asks for the finer passes.
function idleRefine(gen) {
  clearTimeout(idleTimer);
  if (!refineWanted()) return;
  idleTimer = setTimeout(() => {
    if (gen !== generation || job || (want && want.passes.length > 0)) return;
    const passes = refinePasses();
    if (passes.length > 0) schedule(passes, false);
  }, IDLE_MS);
}

async function fetchPass(q, gen, pass, signal) {
  let response;
  try {
    response = await fetch("/render.png?" + q, { signal, cache: "no-store" });
  } catch (e) {
    if (e.name !== "AbortError") showError(String(e), "render");
    return;
  }
  if (!response.ok) {
    if (response.status === 409) return;
    const text = await response.text();
    if (gen === generation && !pass.aa) {
      showError(text, "render");
      showProgress("refused", 0);
      want = null;
    }
    return;
  }
  let blob;
  try {
    blob = await response.blob();
  } catch (e) {
    return;  // given up while it arrived
  }
  if (gen < shownGen || (pass.aa && gen !== generation)) return;  // a newer scene is shown
  const url = URL.createObjectURL(blob);
  const img = $("view");
  const old = img.src;
  await new Promise((resolve) => {
    img.onload = resolve;
    img.onerror = resolve;
    img.src = url;
  });
  if (old.startsWith("blob:")) URL.revokeObjectURL(old);
  shownGen = gen;
  if ($("error").dataset.kind === "render") showError("");
  const total = performance.now() - started;
  const sharp = pass.step === 1 && !pass.aa;
  const rendered = Number(response.headers.get("X-Render-Milliseconds"));
  img.dataset.frames = String(Number(img.dataset.frames) + 1);
  img.dataset.step = String(pass.step);
  img.dataset.generation = String(gen);
  if (isCoarse(pass)) img.dataset.firstMs = total.toFixed(1);
  if (sharp) {
    img.dataset.fullMs = total.toFixed(1);
    sharpMs = rendered;
  }
  const size = response.headers.get("X-Image-Size");
  if (pass.aa) {
    img.dataset.antialias = String(pass.aa);
    showProgress("antialias " + pass.aa + "x" + pass.aa + " (shown only; the scene keeps " +
                 sceneAntialias() + ") " + size + " · render " + rendered + " ms", 1);
  } else {
    showProgress((sharp ? "full " : "1/" + pass.step + " ") + size + " · render " + rendered +
                 " ms · shown after " + total.toFixed(0) + " ms", sharp ? 1 : 1 / pass.step);
  }
  if (sharp && gen === generation) {
    img.dataset.done = "1";
    noteRecent(img);
    idleRefine(gen);
  }
}

// A change of the scene. While it moves (a drag, a slider held) only coarse frames are asked
// for, the finer ones once it rests; a change that is done is also kept in history.
function changed(moving) {
  clearTimeout(refineTimer);
  if ($("error").dataset.kind !== "render") showError("");
  updateLinks();
  if (moving) {
    schedule(passesOf([STEPS[0]]), true);
    refineTimer = setTimeout(() => schedule(passesOf(STEPS.slice(1)), false), 150);
  } else {
    schedule(passesOf(STEPS), true);
    commit();
  }
}

// The end of a movement: the sharp image at once, and the scene into history.
function rested() {
  clearTimeout(refineTimer);
  schedule(passesOf([1]), false);
  commit();
}

// ---- History: the address, the browser's storage, undo and redo.

function sceneKey() {
  return sceneQuery();
}

function commit() {
  const key = sceneKey();
  if (key === committed) return;
  if (committed) {
    undoStack.push(committed);
    redoStack.length = 0;
  }
  committed = key;
  history.pushState(null, "", "#" + key);
  try { localStorage.setItem(STORE, key); } catch (e) { /* private windows */ }
  updateUndo();
}

function updateUndo() {
  $("undo").disabled = undoStack.length === 0;
  $("redo").disabled = redoStack.length === 0;
}

// Shows the scene of a kept key; false when it does not fit the tables at hand.
function applyKey(key) {
  const pairs = new URLSearchParams(key);
  const wantedBase = pairs.get("base") === "defaults" ? "defaults" : "start";
  const values = {};
  // Keywords of the table with their count of values: an address edited by hand or of an
  // older page may hold anything else, which is left out.
  for (const [name, value] of pairs) {
    const keyword = startTable.keywords.find((k) => k.name === name);
    if (keyword && keyword.kind !== "text" && value.split(",").length === keyword.count) {
      values[name] = value.split(",");
    }
  }
  if (wantedBase !== base || Object.keys(values).some((n) => !state[n]) ||
      Object.keys(state).some((n) => !values[n])) {
    // Another scene's controls: a scene read over the defaults has exactly its own keywords.
    base = wantedBase;
    table = startTable;
    const given = startTable.keywords.filter((k) => k.given).map((k) => k.name);
    const names = Object.keys(values);
    buildControls(values, wantedBase === "defaults" ? names
                                                    : given.concat(names.filter((n) => !given.includes(n))));
  }
  for (const name of Object.keys(values)) {
    if (!state[name] || values[name].length !== state[name].length) continue;
    values[name].forEach((v, i) => setValue(name, i, v));
  }
  if (table.texture) $("texture").checked = pairs.get("texture") !== "0";
  return true;
}

function restore(key) {
  applyKey(key);
  committed = sceneKey();
  changedWithoutHistory();
}

function changedWithoutHistory() {
  updateLinks();
  schedule(passesOf(STEPS), true);
}

// Goes back (or forward again) one change: the scene left is kept on the other stack.
function stepHistory(from, to) {
  if (from.length === 0) return;
  to.push(committed);
  applyKey(from.pop());
  committed = sceneKey();
  history.pushState(null, "", "#" + committed);
  try { localStorage.setItem(STORE, committed); } catch (e) { /* private windows */ }
  updateUndo();
  changedWithoutHistory();
}

function undo() { stepHistory(undoStack, redoStack); }
function redo() { stepHistory(redoStack, undoStack); }

// A scene of the page's own (an opened file, an example), from its keyword table.
function showTable(newTable) {
  table = newTable;
  base = "defaults";
  buildControls({}, null);
  if (table.width !== startTable.width || table.height !== startTable.height) fillSizes();
  changed(false);
}

async function loadScene(request) {
  const response = await fetch(request.url, request.options);
  const text = await response.text();
  if (!response.ok) {
    showError(request.what + ": " + text);
    return;
  }
  showError("");
  origin = request.what.replace(/\.par$/, "");
  showTable(JSON.parse(text));
}

// ---- The view window.

// The view window as left, right, top and bottom in view-plane units, in either form.
function windowOf() {
  if (state.CENTER_POSITION && state.XWIDTH_REAL) {
    const cx = Number(state.CENTER_POSITION[0]), cy = Number(state.CENTER_POSITION[1]);
    const w = Number(state.XWIDTH_REAL[0]), h = Number(state.YWIDTH_REAL[0]);
    return { l: cx - w / 2, r: cx + w / 2, t: cy + h / 2, b: cy - h / 2 };
  }
  if (state.TOPRIGHT_CORNER && state.BOTTOMLEFT_CORNER) {
    return { l: Number(state.BOTTOMLEFT_CORNER[0]), r: Number(state.TOPRIGHT_CORNER[0]),
             t: Number(state.TOPRIGHT_CORNER[1]), b: Number(state.BOTTOMLEFT_CORNER[1]) };
  }
  return null;
}

const round = (v) => short(Number(v.toPrecision(12)));
// A centre within rounding of the origin, for a window of size `size`, is the origin.
const roundCentre = (v, size) => (Math.abs(v) < Math.abs(size) * 1e-12 ? "0" : round(v));

function setWindow(win) {
  if (state.CENTER_POSITION && state.XWIDTH_REAL) {
    setValue("CENTER_POSITION", 0, roundCentre((win.l + win.r) / 2, win.r - win.l));
    setValue("CENTER_POSITION", 1, roundCentre((win.t + win.b) / 2, win.t - win.b));
    setValue("XWIDTH_REAL", 0, round(win.r - win.l));
    setValue("YWIDTH_REAL", 0, round(win.t - win.b));
  } else {
    setValue("BOTTOMLEFT_CORNER", 0, round(win.l));
    setValue("TOPRIGHT_CORNER", 0, round(win.r));
    setValue("TOPRIGHT_CORNER", 1, round(win.t));
    setValue("BOTTOMLEFT_CORNER", 1, round(win.b));
  }
}

// Zooms by the factor about the point (u, v) of the image, from 0 to 1 each.
function zoom(factor, u, v) {
  const win = windowOf();
  if (!win) return false;
  const px = win.l + u * (win.r - win.l), py = win.t + v * (win.b - win.t);
  setWindow({ l: px + (win.l - px) * factor, r: px + (win.r - px) * factor,
              t: py + (win.t - py) * factor, b: py + (win.b - py) * factor });
  return true;
}

function wrapAngle(a) {
  const v = ((a + 180) % 360 + 360) % 360 - 180;
  return short(Math.round(v * 1000) / 1000);
}

function rotate(dx, dy) {
  if (state.YAW_ANGLE) setValue("YAW_ANGLE", 0, wrapAngle(Number(state.YAW_ANGLE[0]) + dx));
  if (state.PITCH_ANGLE) setValue("PITCH_ANGLE", 0, wrapAngle(Number(state.PITCH_ANGLE[0]) + dy));
}

function setupPointer() {
  const img = $("view");
  const pointers = new Map();
  let drag = null;
  let pinch = 0;
  img.addEventListener("pointerdown", (e) => {
    pointers.set(e.pointerId, { x: e.clientX, y: e.clientY });
    img.setPointerCapture(e.pointerId);
    if (pointers.size === 2) {
      const [a, b] = [...pointers.values()];
      pinch = Math.hypot(a.x - b.x, a.y - b.y);
      drag = null;
      return;
    }
    drag = { x: e.clientX, y: e.clientY, pan: e.shiftKey || e.button !== 0 };
    img.style.cursor = "grabbing";
  });
  img.addEventListener("pointermove", (e) => {
    if (!pointers.has(e.pointerId)) return;
    pointers.set(e.pointerId, { x: e.clientX, y: e.clientY });
    if (pointers.size === 2 && pinch > 0) {
      // Two fingers zoom about their middle.
      const [a, b] = [...pointers.values()];
      const distance = Math.hypot(a.x - b.x, a.y - b.y);
      const rect = img.getBoundingClientRect();
      if (distance > 0 && zoom(pinch / distance, ((a.x + b.x) / 2 - rect.left) / rect.width,
                               ((a.y + b.y) / 2 - rect.top) / rect.height)) {
        pinch = distance;
        changed(true);
      }
      return;
    }
    if (!drag) return;
    const dx = e.clientX - drag.x, dy = e.clientY - drag.y;
    drag.x = e.clientX;
    drag.y = e.clientY;
    if (drag.pan) {
      const win = windowOf();
      if (!win) return;
      const ux = (win.r - win.l) * dx / img.clientWidth;
      const uy = (win.t - win.b) * dy / img.clientHeight;
      setWindow({ l: win.l - ux, r: win.r - ux, t: win.t + uy, b: win.b + uy });
    } else {
      rotate(dx * 0.3, dy * 0.3);
    }
    changed(true);
  });
  const end = (e) => {
    pointers.delete(e.pointerId);
    if (pointers.size < 2) pinch = 0;
    if (pointers.size > 0) return;
    drag = null;
    img.style.cursor = "grab";
    rested();
  };
  img.addEventListener("pointerup", end);
  img.addEventListener("pointercancel", end);
  img.addEventListener("contextmenu", (e) => e.preventDefault());
  let wheelTimer = 0;
  img.addEventListener("wheel", (e) => {
    e.preventDefault();
    const rect = img.getBoundingClientRect();
    if (zoom(e.deltaY > 0 ? 1.15 : 1 / 1.15, (e.clientX - rect.left) / rect.width,
             (e.clientY - rect.top) / rect.height)) {
      changed(true);
      clearTimeout(wheelTimer);
      wheelTimer = setTimeout(rested, 200);
    }
  }, { passive: false });
}

function cancelWork() {
  if (download) download.abort();
  if (framing) framing.abort();
  clearTimeout(idleTimer);
  previewing = false;
  if (job) {
    job.controller.abort();
    job = null;
  }
  want = null;
  showProgress("cancelled", 0);
}

function setupKeys() {
  document.addEventListener("keydown", (e) => {
    const typing = e.target instanceof HTMLInputElement || e.target instanceof HTMLSelectElement;
    if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "z") {
      if (typing && e.target.type !== "range") return;
      e.preventDefault();
      if (e.shiftKey) redo(); else undo();
      return;
    }
    if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "y") {
      e.preventDefault();
      redo();
      return;
    }
    if (typing || e.ctrlKey || e.metaKey || e.altKey) return;
    const turns = { ArrowLeft: [-5, 0], ArrowRight: [5, 0], ArrowUp: [0, -5], ArrowDown: [0, 5] };
    if (turns[e.key]) {
      e.preventDefault();
      rotate(...turns[e.key]);
      changed(false);
    } else if (e.key === "+" || e.key === "=") {
      if (zoom(1 / 1.25, 0.5, 0.5)) changed(false);
    } else if (e.key === "-" || e.key === "_") {
      if (zoom(1.25, 0.5, 0.5)) changed(false);
    } else if (e.key === "r" || e.key === "R") {
      reset();
    } else if (e.key === "f" || e.key === "F") {
      autoFrame();
    } else if (e.key === "Escape") {
      cancelWork();
    } else if (e.key === "?") {
      $("help").hidden = !$("help").hidden;
    }
  });
}

// ---- Auto-frame: the server finds where the shape is seen; the window is set round it, with a
// margin, keeping its shape.

const FRAME_MARGIN = 0.05;  // of the shape's size, on each side
let framing = null;         // the search in progress: its AbortController

async function autoFrame() {
  const win = windowOf();
  if (!win) return;
  if (framing) framing.abort();
  const controller = new AbortController();
  framing = controller;
  let response, text;
  try {
    // A client of its own: the search neither stops the render in flight nor is stopped by it.
    response = await fetch("/bounds.json?" + query(view) + "&client=" + client + "-frame",
                           { cache: "no-store", signal: controller.signal });
    text = await response.text();
  } catch (e) {
    if (e.name !== "AbortError") showError("Auto-frame: " + String(e));
    return;
  } finally {
    if (framing === controller) framing = null;
  }
  if (!response.ok) {
    if (response.status !== 409) showError("Auto-frame: " + text.trim());
    return;
  }
  const bounds = JSON.parse(text);
  if (!bounds.found) {
    showError("Auto-frame: no ray of this view meets the set; another slice, constant or " +
              "more iterations may show it.");
    return;
  }
  const aspect = Math.abs((win.r - win.l) / (win.t - win.b)) || view.w / view.h;
  let w = (bounds.right - bounds.left) * (1 + 2 * FRAME_MARGIN);
  let h = (bounds.top - bounds.bottom) * (1 + 2 * FRAME_MARGIN);
  if (w / h < aspect) w = h * aspect; else h = w / aspect;
  const cx = (bounds.left + bounds.right) / 2, cy = (bounds.top + bounds.bottom) / 2;
  setWindow({ l: cx - w / 2, r: cx + w / 2, t: cy + h / 2, b: cy - h / 2 });
  $("view").dataset.framed = String(Number($("view").dataset.framed || "0") + 1);
  changed(false);
}

// ---- Recent scenes and saved ones, with small pictures, kept in the browser's storage.

const RECENT_KEY = "zantir-explore-recent";
const PRESETS_KEY = "zantir-explore-presets";
const RECENT_COUNT = 12;
let recent = [];   // {key, name, thumb}, newest first
let presets = [];  // {key, name, thumb}, as saved
let origin = "";   // the example or file the scene came from, for its name

function thumbOf(img, width) {
  if (!img.naturalWidth) return "";
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = Math.max(1, Math.round(width * img.naturalHeight / img.naturalWidth));
  canvas.getContext("2d").drawImage(img, 0, 0, canvas.width, canvas.height);
  return canvas.toDataURL("image/jpeg", 0.8);
}

function readList(name) {
  try {
    const list = JSON.parse(localStorage.getItem(name) || "[]");
    if (!Array.isArray(list)) return [];
    return list.filter((e) => e && typeof e.key === "string" && typeof e.name === "string")
               .map((e) => ({ key: e.key, name: e.name,
                              thumb: typeof e.thumb === "string" && e.thumb.startsWith("data:image/")
                                  ? e.thumb : "" }));
  } catch (e) {
    return [];
  }
}

// Keeps the list; when the storage is full the pictures go, the oldest first. False when not
// even the names could be kept (storage full or turned off).
function keepList(name, list) {
  for (let kept = list.length; kept >= 0; kept--) {
    try {
      localStorage.setItem(name, JSON.stringify(
          list.map((e, i) => (i < kept ? e : { key: e.key, name: e.name }))));
      return true;
    } catch (e) { /* try again with fewer pictures */ }
  }
  return false;
}

function sceneName() {
  const c = state.QUAT_CONSTANT;
  return (origin ? origin + " · " : "") + (c ? "c " + c.join(" ") : "scene");
}

function jumpTo(key) {
  applyKey(key);
  changed(false);
}

function drawList(root, list, removable) {
  root.textContent = "";
  list.forEach((entry, index) => {
    const row = document.createElement("div");
    row.className = "entry";
    row.title = "Show this scene";
    const img = document.createElement("img");
    if (entry.thumb) img.src = entry.thumb;
    img.alt = "";
    const name = document.createElement("span");
    name.textContent = entry.name;
    row.append(img, name);
    row.addEventListener("click", () => jumpTo(entry.key));
    if (removable) {
      const remove = document.createElement("button");
      remove.textContent = "×";
      remove.title = "Forget this saved scene";
      remove.addEventListener("click", (e) => {
        e.stopPropagation();
        list.splice(index, 1);
        if (!keepList(PRESETS_KEY, list)) storageRefused("the saved scenes");
        drawList(root, list, true);
      });
      row.appendChild(remove);
    }
    root.appendChild(row);
  });
}

function storageRefused(what) {
  showError("The browser's storage did not keep " + what + " (it is full or " +
                           "turned off): they last until this page is closed.");
}

// The scene shown sharp goes to the top of the recent ones.
function noteRecent(img) {
  const key = sceneKey();
  if (key !== committed) return;
  recent = recent.filter((e) => e.key !== key);
  const time = new Date().toTimeString().slice(0, 8);
  recent.unshift({ key, name: time + " · " + sceneName(), thumb: thumbOf(img, 64) });
  recent.length = Math.min(recent.length, RECENT_COUNT);
  keepList(RECENT_KEY, recent);  // recent scenes are a convenience: no message when refused
  drawList($("recent"), recent, false);
}

function savePreset() {
  const name = $("presetname").value.trim().slice(0, 80) || sceneName();
  presets = presets.filter((e) => e.name !== name);
  presets.push({ key: sceneKey(), name, thumb: thumbOf($("view"), 64) });
  $("presetname").value = "";
  if (!keepList(PRESETS_KEY, presets)) storageRefused("the saved scenes");
  drawList($("presets"), presets, true);
}

function setupLists() {
  recent = readList(RECENT_KEY).slice(0, RECENT_COUNT);
  presets = readList(PRESETS_KEY);
  drawList($("recent"), recent, false);
  drawList($("presets"), presets, true);
  $("savepreset").addEventListener("click", savePreset);
  $("presetname").addEventListener("keydown", (e) => {
    if (e.key === "Enter") savePreset();
  });
  let refine = true;
  try { refine = localStorage.getItem(REFINE_KEY) !== "0"; } catch (e) { /* on */ }
  $("refine").checked = refine;
  $("refine").addEventListener("change", () => {
    try { localStorage.setItem(REFINE_KEY, $("refine").checked ? "1" : "0"); } catch (e) { /* */ }
    if ($("refine").checked) {
      if ($("view").dataset.done === "1") idleRefine(generation);
    } else {
      clearTimeout(idleTimer);
      if (job && job.pass.aa) {
        job.controller.abort();
        job = null;
      }
      if (want) want.passes = want.passes.filter((p) => !p.aa);
    }
  });
}

// ---- Sizes and downloads.

function setView(size) {
  view = size;
  const img = $("view");
  img.style.width = size.w + "px";
  img.style.height = size.h + "px";
}

// The largest view of the scene's shape that fits the window beside the controls.
function fitSize() {
  const main = $("main");
  const room = { w: main.clientWidth - 24, h: window.innerHeight - $("tools").offsetHeight - 90 };
  const aspect = table.width / table.height;
  let w = Math.max(64, Math.min(room.w, Math.round(room.h * aspect)));
  w = Math.min(w, 3840);
  return { w, h: Math.max(1, Math.round(w / aspect)) };
}

function fillSizes() {
  const select = $("size");
  const chosen = select.value;
  select.textContent = "";
  const fitOption = document.createElement("option");
  fitOption.value = "fit";
  fitOption.textContent = "fit the window";
  select.appendChild(fitOption);
  for (const s of sizesFor([table.width, 480, 640, 960, 1280]).sort((a, b) => a.w - b.w)) {
    const option = document.createElement("option");
    option.value = JSON.stringify(s);
    option.textContent = s.w + " x " + s.h + (s.w === table.width ? " (scene)" : "");
    select.appendChild(option);
  }
  const dl = $("dlsize");
  dl.textContent = "";
  const viewOption = document.createElement("option");
  viewOption.value = "view";
  viewOption.textContent = "as shown";
  dl.appendChild(viewOption);
  for (const s of sizesFor([table.width, 1920, 2560, 3840])) {
    const option = document.createElement("option");
    option.value = JSON.stringify(s);
    option.textContent = s.w + " x " + s.h + (s.w === table.width ? " (scene)" : "");
    dl.appendChild(option);
  }
  if ([...select.options].some((o) => o.value === chosen)) select.value = chosen;
}

function chooseSize() {
  const value = $("size").value;
  fit = value === "fit";
  setView(fit ? fitSize() : JSON.parse(value));
}

function downloadSize() {
  return $("dlsize").value === "view" ? view : JSON.parse($("dlsize").value);
}

function updateLinks() {
  const choice = downloadSize();
  $("dlpar").href = "/scene.par?" + query(choice);
  $("dlpng").href = "/render.png?" + query(choice);
  // Offered where the scene asks for an EXR (OUTPUT_EXRFILE), as the command line writes one.
  $("dlexr").hidden = !table.keywords.some((k) => k.name === "OUTPUT_EXRFILE" && k.given);
  $("dlexr").href = "/render.exr?" + query(choice);
  $("dlinfo").textContent = choice.w + " x " + choice.h;
}

function nextSerial() {
  let serial = 1;
  try {
    serial = Number(localStorage.getItem("zantir-explore-serial") || "0") + 1;
    if (!(serial >= 1 && serial <= 999999)) serial = 1;
    localStorage.setItem("zantir-explore-serial", String(serial));
  } catch (e) { /* private windows: every download is the first */ }
  return serial;
}

let download = null;  // the download in progress: its AbortController

// Fetches a download under the name the explorer gives it (the scene and a counter, never
// the same twice), says in the page why it was refused, and can be cancelled.
async function fetchDownload(path, what) {
  if (download) download.abort();
  const controller = new AbortController();
  download = controller;
  const choice = downloadSize();
  const url = path + "?" + query(choice) + "&serial=" + nextSerial();
  const begun = performance.now();
  $("dlstate").hidden = false;
  const tick = () => {
    $("dltext").textContent = "Preparing the " + what + " (" + choice.w + " x " + choice.h +
                              ") · " + ((performance.now() - begun) / 1000).toFixed(1) + " s";
  };
  tick();
  const timer = setInterval(tick, 200);
  try {
    const response = await fetch(url, { signal: controller.signal, cache: "no-store" });
    if (!response.ok) {
      showError("The " + what + " was refused: " + (await response.text()).trim());
      return;
    }
    const disposition = response.headers.get("Content-Disposition") || "";
    const match = /filename="([^"]+)"/.exec(disposition);
    const blob = await response.blob();
    const link = document.createElement("a");
    link.href = URL.createObjectURL(blob);
    link.download = match ? match[1] : "scene";
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
    showError("");
  } catch (e) {
    showError(e.name === "AbortError" ? "The " + what + " was cancelled."
                                                     : String(e));
  } finally {
    clearInterval(timer);
    if (download === controller) {
      download = null;
      $("dlstate").hidden = true;
    }
  }
}

function reset() {
  origin = "";
  table = startTable;
  base = "start";
  buildControls({}, null);
  for (const name of Object.keys(initial)) {
    if (state[name]) initial[name].forEach((v, i) => setValue(name, i, v));
  }
  if (table.texture) $("texture").checked = true;
  changed(false);
}

async function fillExamples() {
  const response = await fetch("/examples.json", { cache: "no-store" });
  if (!response.ok) return;
  for (const name of await response.json()) {
    const option = document.createElement("option");
    option.value = name;
    option.textContent = name.replace(/\.par$/, "");
    $("examples").appendChild(option);
  }
}

// ---- Keyframes: a strip of kept scenes, a preview of the frames between them as
// `zantir animate` makes them (the explorer renders each through the same path), and the keys
// as a bundle for that command.

const KEYSTORE = "zantir-explore-keys";
let keyframes = [];  // {key, par, thumb}
let previewing = false;

function keepKeys() {
  try {
    localStorage.setItem(KEYSTORE, JSON.stringify(keyframes));
  } catch (e) {
    storageRefused("the keyframes");
  }
}

function keySize() {
  return { w: table.width, h: table.height };
}

async function addKeyframe() {
  const response = await fetch("/scene.par?" + query(keySize()), { cache: "no-store" });
  const text = await response.text();
  if (!response.ok) {
    showError("The keyframe was refused: " + text.trim());
    return;
  }
  // The frames of an animation share one size: `zantir animate` refuses keys of two.
  const sizeOf = (par) => ["XWIDTH_PIXELS", "YWIDTH_PIXELS"].map((name) =>
      (new RegExp("^" + name + " (\\d+)$", "m").exec(par) || ["", "?"])[1]).join(" x ");
  if (keyframes.length > 0 && sizeOf(text) !== sizeOf(keyframes[0].par)) {
    showError("Keyframes share one image size: this scene is " + sizeOf(text) + ", the first " +
              "key " + sizeOf(keyframes[0].par) + ".");
    return;
  }
  const img = $("view");
  const canvas = document.createElement("canvas");
  canvas.width = 96;
  canvas.height = Math.max(1, Math.round(96 * img.naturalHeight / Math.max(1, img.naturalWidth)));
  canvas.getContext("2d").drawImage(img, 0, 0, canvas.width, canvas.height);
  keyframes.push({ key: sceneKey(), par: text, thumb: canvas.toDataURL("image/png") });
  keepKeys();
  drawStrip();
}

function drawStrip() {
  const strip = $("strip");
  strip.textContent = "";
  keyframes.forEach((k, i) => {
    const box = document.createElement("div");
    box.className = "keythumb";
    const img = document.createElement("img");
    img.src = k.thumb;
    img.title = "Key " + (i + 1) + ": show it";
    img.addEventListener("click", () => {
      applyKey(k.key);
      changed(false);
    });
    box.appendChild(img);
    const row = document.createElement("div");
    for (const [text, title, act] of [["←", "earlier", -1], ["×", "remove", 0], ["→", "later", 1]]) {
      const button = document.createElement("button");
      button.textContent = text;
      button.title = title;
      button.addEventListener("click", () => {
        if (act === 0) keyframes.splice(i, 1);
        else if (i + act >= 0 && i + act < keyframes.length) {
          [keyframes[i], keyframes[i + act]] = [keyframes[i + act], keyframes[i]];
        }
        keepKeys();
        drawStrip();
      });
      row.appendChild(button);
    }
    box.appendChild(row);
    strip.appendChild(box);
  });
  $("playkeys").disabled = keyframes.length < 2;
}

function keyCount() {
  const n = Math.round(Number($("keycount").value));
  return n >= 2 && n <= 1000 ? n : 24;
}

// Plays the frames between the keys at a quarter of the view's resolution, one after another.
async function playPreview() {
  if (keyframes.length < 2) return;
  cancelWork();
  previewing = true;
  const frames = keyCount();
  const body = keyframes.map((k) => k.par).join("");
  const img = $("view");
  img.dataset.previewFrames = "0";
  const size = keySize();
  const scale = Math.max(1, Math.round(size.w / Math.max(1, view.w))) * 4;
  for (let i = 0; i < frames && previewing; i++) {
    const response = await fetch("/frame.png?frame=" + i + "&frames=" + frames + "&width=" +
                                 size.w + "&height=" + size.h + "&step=" + scale + "&client=" +
                                 client, { method: "POST", body, cache: "no-store" });
    if (!response.ok) {
      showError("The preview stopped: " + (await response.text()).trim());
      break;
    }
    const url = URL.createObjectURL(await response.blob());
    const old = img.src;
    await new Promise((resolve) => {
      img.onload = resolve;
      img.onerror = resolve;
      img.src = url;
    });
    if (old.startsWith("blob:")) URL.revokeObjectURL(old);
    img.dataset.previewFrames = String(i + 1);
    showProgress("preview frame " + (i + 1) + " of " + frames, (i + 1) / frames);
  }
  previewing = false;
  img.dataset.done = "0";
  shownGen = 0;
  schedule(passesOf(STEPS), true);  // back to the scene being edited
}

// A zip archive of the files, stored without compression.
function zipOf(files) {
  const crcTable = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    crcTable[n] = c >>> 0;
  }
  const crc = (bytes) => {
    let c = 0xffffffff;
    for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const parts = [];
  const central = [];
  let offset = 0;
  const encoder = new TextEncoder();
  const header = (size) => new DataView(new ArrayBuffer(size));
  for (const file of files) {
    const name = encoder.encode(file.name);
    const data = encoder.encode(file.text);
    const sum = crc(data);
    const local = header(30);
    local.setUint32(0, 0x04034b50, true);
    local.setUint16(4, 10, true);
    local.setUint32(14, sum, true);
    local.setUint32(18, data.length, true);
    local.setUint32(22, data.length, true);
    local.setUint16(26, name.length, true);
    parts.push(local, name, data);
    const entry = header(46);
    entry.setUint32(0, 0x02014b50, true);
    entry.setUint16(4, 20, true);
    entry.setUint16(6, 10, true);
    entry.setUint32(16, sum, true);
    entry.setUint32(20, data.length, true);
    entry.setUint32(24, data.length, true);
    entry.setUint16(28, name.length, true);
    entry.setUint32(42, offset, true);
    central.push(entry, name);
    offset += 30 + name.length + data.length;
  }
  const size = central.reduce((n, p) => n + p.byteLength, 0);
  const end = header(22);
  end.setUint32(0, 0x06054b50, true);
  end.setUint16(8, files.length, true);
  end.setUint16(10, files.length, true);
  end.setUint32(12, size, true);
  end.setUint32(16, offset, true);
  return new Blob([...parts, ...central, end], { type: "application/zip" });
}

// The keys as parameter files with the command line that renders them to the preview's frames.
function downloadAnimation() {
  if (keyframes.length < 2) {
    showError("An animation needs two keyframes or more: Add keyframe keeps one.");
    return;
  }
  const frames = keyCount();
  const names = keyframes.map((k, i) => "key" + String(i + 1).padStart(2, "0") + ".par");
  const command = "zantir animate " + names.join(" ") + " --frames " + frames;
  const files = keyframes.map((k, i) => ({ name: names[i], text: k.par }));
  files.push({ name: "animate.sh", text: "#!/bin/sh\n# Renders the " + frames +
               " frames of the explorer's preview, in this folder.\ncd \"$(dirname \"$0\")\" && " +
               command + " \"$@\"\n" });
  const first = /^OUTPUT_TGAFILE (.*)\.tga$/m.exec(keyframes[0].par);
  const link = document.createElement("a");
  link.href = URL.createObjectURL(zipOf(files));
  link.download = (first ? first[1] : "animation") + "-" + String(nextSerial()).padStart(3, "0") +
                  "-animation.zip";
  document.body.appendChild(link);
  link.click();
  link.remove();
  $("progress").textContent = command;
}

function setupKeyframes() {
  try { keyframes = JSON.parse(localStorage.getItem(KEYSTORE) || "[]"); } catch (e) { keyframes = []; }
  if (!Array.isArray(keyframes)) keyframes = [];
  keyframes = keyframes.filter((k) => k && typeof k.key === "string" && typeof k.par === "string" &&
                                      typeof k.thumb === "string" && k.thumb.startsWith("data:image/"));
  drawStrip();
  $("addkey").addEventListener("click", addKeyframe);
  $("playkeys").addEventListener("click", playPreview);
  $("dlanim").addEventListener("click", (e) => {
    e.preventDefault();
    downloadAnimation();
  });
}

async function start() {
  const response = await fetch("/keywords.json", { cache: "no-store" });
  startTable = await response.json();
  table = startTable;
  buildControls({}, null);
  initial = JSON.parse(JSON.stringify(state));
  fillSizes();
  $("size").value = JSON.stringify(sizesFor([table.width <= 1280 ? table.width : 960])[0]);
  chooseSize();
  $("size").addEventListener("change", () => { chooseSize(); changed(false); });
  window.addEventListener("resize", () => {
    if (!fit) return;
    chooseSize();
    changed(false);
  });
  $("dlsize").addEventListener("change", updateLinks);
  if (table.texture) {
    $("textureBox").hidden = false;
    $("texture").addEventListener("change", () => changed(false));
  }
  $("reset").addEventListener("click", reset);
  $("undo").addEventListener("click", undo);
  $("redo").addEventListener("click", redo);
  $("dlpar").addEventListener("click", (e) => {
    e.preventDefault();
    fetchDownload("/scene.par", "parameter file");
  });
  $("dlpng").addEventListener("click", (e) => {
    e.preventDefault();
    fetchDownload("/render.png", "PNG");
  });
  $("dlexr").addEventListener("click", (e) => {
    e.preventDefault();
    fetchDownload("/render.exr", "EXR");
  });
  $("dlcancel").addEventListener("click", () => { if (download) download.abort(); });
  $("open").addEventListener("click", () => $("file").click());
  $("file").addEventListener("change", async () => {
    const file = $("file").files[0];
    if (!file) return;
    const text = await file.text();
    $("file").value = "";
    loadScene({ url: "/open.json", what: file.name,
                options: { method: "POST", body: text, headers: { "Content-Type": "text/plain" } } });
  });
  $("examples").addEventListener("change", () => {
    const name = $("examples").value;
    $("examples").value = "";
    if (name) loadScene({ url: "/example.json?name=" + encodeURIComponent(name), what: name });
  });
  window.addEventListener("popstate", () => {
    if (location.hash.length > 1) restore(location.hash.slice(1));
  });
  setupPointer();
  setupKeys();
  setupKeyframes();
  setupLists();
  $("frame").addEventListener("click", autoFrame);
  fillExamples();

  let kept = location.hash.length > 1 ? location.hash.slice(1) : "";
  if (!kept) {
    try { kept = localStorage.getItem(STORE) || ""; } catch (e) { kept = ""; }
  }
  if (kept) applyKey(kept);
  committed = sceneKey();
  history.replaceState(null, "", "#" + committed);
  updateLinks();
  schedule(passesOf(STEPS), true);
}

start();
