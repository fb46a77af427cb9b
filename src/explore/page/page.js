"use strict";
const STEPS = [8, 4, 1];
const GROUPS = [
  ["Fractal", ["QUAT_CONSTANT", "MAX_ITERATIONS", "NEAR_SURFACE", "NEAR_QUALITY"]],
  ["View", ["YAW_ANGLE", "PITCH_ANGLE", "ROLL_ANGLE", "CENTER_POSITION", "XWIDTH_REAL",
            "YWIDTH_REAL", "TOPRIGHT_CORNER", "BOTTOMLEFT_CORNER"]],
  ["Colours and light", ["COLOR_AMBIENT", "COLOR_DIFFUSE", "BACKGROUND_TOP", "BACKGROUND_BOTTOM",
                         "LIGHT_DIRECTION", "SPECULAR", "SPECULAR_COLOR", "SHADOWS",
                         "AMBIENT_OCCLUSION"]],
  ["Quality", ["ANTIALIAS"]],
];
// Given by the size controls, or shaping only the files of a command-line run: not edited.
const NOT_EDITED = new Set(["XWIDTH_PIXELS", "YWIDTH_PIXELS", "OUTPUT_PNGBITS"]);
const SLIDERS = {
  QUAT_CONSTANT: [-2, 2, 0.001], MAX_ITERATIONS: [2, 100, 1], NEAR_QUALITY: [0, 100, 0.1],
  YAW_ANGLE: [-180, 180, 0.1], PITCH_ANGLE: [-180, 180, 0.1], ROLL_ANGLE: [-180, 180, 0.1],
  ANTIALIAS: [1, 8, 1], LIGHT_DIRECTION: [-2, 2, 0.01],
};
const client = Math.random().toString(36).slice(2, 12);
let table = null;
let state = {};     // keyword name -> array of value strings, as sent
let initial = {};
const inputs = {};  // keyword name -> [{number, range}] per value
let generation = 0;
let controller = null;
let view = { w: 0, h: 0 };

const $ = (id) => document.getElementById(id);

function sizesFor(widths) {
  const list = [];
  for (const w of widths) {
    const h = Math.max(1, Math.round(w * table.height / table.width));
    if (!list.some((s) => s.w === w)) list.push({ w, h });
  }
  return list;
}

function query(size) {
  const parts = [];
  for (const name of Object.keys(state)) {
    parts.push(name + "=" + state[name].map(encodeURIComponent).join(","));
  }
  if (table.texture && !$("texture").checked) parts.push("texture=0");
  parts.push("width=" + size.w, "height=" + size.h);
  return parts.join("&");
}

function toHex(values) {
  return "#" + values.slice(0, 3).map((v) => {
    const n = Math.max(0, Math.min(255, Math.round(Number(v) * 255)));
    return n.toString(16).padStart(2, "0");
  }).join("");
}

function setValue(name, index, text) {
  state[name][index] = String(text);
  const field = inputs[name][index];
  if (field.number.value !== state[name][index]) field.number.value = state[name][index];
  if (field.range) field.range.value = state[name][index];
  if (inputs[name].color) inputs[name].color.value = toHex(state[name]);
}

function buildControl(parent, keyword) {
  const box = document.createElement("div");
  box.className = "kw";
  const label = document.createElement("label");
  label.textContent = keyword.name;
  label.title = keyword.meaning + " Accepted: " + keyword.range + ".";
  box.appendChild(label);
  const fields = [];
  inputs[keyword.name] = fields;
  const slider = SLIDERS[keyword.name];
  const parts = keyword.values.split(" ");
  for (let i = 0; i < keyword.count; i++) {
    const row = document.createElement("div");
    row.className = "row";
    const number = document.createElement("input");
    number.type = keyword.kind === "text" ? "text" : "number";
    number.step = "any";
    number.value = keyword.value[i];
    number.title = parts[i] || "";
    number.addEventListener("change", () => {
      setValue(keyword.name, i, number.value.trim());
      changed();
    });
    const field = { number, range: null };
    if (slider) {
      const range = document.createElement("input");
      range.type = "range";
      [range.min, range.max, range.step] = slider.map(String);
      range.value = keyword.value[i];
      range.addEventListener("input", () => {
        setValue(keyword.name, i, range.value);
        changed();
      });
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
    color.value = toHex(keyword.value);
    color.addEventListener("input", () => {
      const hex = color.value;
      for (let i = 0; i < 3; i++) {
        const byte = parseInt(hex.substr(1 + 2 * i, 2), 16);
        state[keyword.name][i] = String(byte / 255);
        fields[i].number.value = state[keyword.name][i];
      }
      changed();
    });
    fields.color = color;
    label.appendChild(document.createTextNode(" "));
    label.appendChild(color);
  }
  const hint = document.createElement("div");
  hint.className = "hint";
  hint.textContent = keyword.meaning;
  box.appendChild(hint);
  parent.appendChild(box);
}

function buildControls() {
  const root = $("controls");
  const editable = table.keywords.filter((k) => k.given && k.kind !== "text" &&
                                                !NOT_EDITED.has(k.name));
  const groups = GROUPS.map(([title, names]) => [title, names]);
  // Keywords no group names still get their controls, from the table alone.
  groups.push(["More", editable.map((k) => k.name).filter(
      (n) => !GROUPS.some(([, names]) => names.includes(n)))]);
  for (const [title, names] of groups) {
    const members = names.map((n) => editable.find((k) => k.name === n)).filter(Boolean);
    if (members.length === 0) continue;
    const heading = document.createElement("h2");
    heading.textContent = title;
    root.appendChild(heading);
    for (const keyword of members) {
      buildControl(root, keyword);
    }
  }
  for (const keyword of editable) state[keyword.name] = keyword.value.slice();
  initial = JSON.parse(JSON.stringify(state));
}

function updateLinks() {
  const choice = $("dlsize").value === "view" ? view : JSON.parse($("dlsize").value);
  $("dlpar").href = "/scene.par?" + query(choice);
  $("dlpng").href = "/render.png?" + query(choice);
  $("dlpar").title = choice.w + " x " + choice.h;
  $("dlpng").title = choice.w + " x " + choice.h;
  $("dlinfo").textContent = choice.w + " x " + choice.h;
}

function showProgress(text, fraction) {
  $("progress").textContent = text;
  $("bar").firstChild.style.width = Math.round(fraction * 100) + "%";
}

async function renderSteps() {
  const mine = ++generation;
  if (controller) controller.abort();
  controller = new AbortController();
  const signal = controller.signal;
  updateLinks();
  const started = performance.now();
  const q = query(view) + "&client=" + client;
  for (let s = 0; s < STEPS.length; s++) {
    try {
      if (!(await showStep(mine, signal, q, s, started))) return;
    } catch (e) {
      if (mine !== generation || e.name === "AbortError") return;  // a newer change took over
      $("error").textContent = String(e);
      return;
    }
  }
}

// Fetches and shows one step; false when the render was refused or replaced.
async function showStep(mine, signal, q, s, started) {
  const step = STEPS[s];
  const response = await fetch("/render.png?" + q + "&step=" + step, { signal, cache: "no-store" });
  if (mine !== generation) return false;
  if (!response.ok) {
    if (response.status === 409) return false;
    $("error").textContent = await response.text();
    showProgress("refused", 0);
    return false;
  }
  const blob = await response.blob();
  if (mine !== generation) return false;
  const url = URL.createObjectURL(blob);
  const img = $("view");
  const old = img.src;
  await new Promise((resolve) => {
    img.onload = resolve;
    img.onerror = resolve;
    img.src = url;
  });
  if (old.startsWith("blob:")) URL.revokeObjectURL(old);
  if (mine !== generation) return false;
  $("error").textContent = "";
  const total = performance.now() - started;
  const server = response.headers.get("X-Render-Milliseconds");
  const size = response.headers.get("X-Image-Size");
  const last = s === STEPS.length - 1;
  img.dataset.step = String(step);
  if (s === 0) img.dataset.firstMs = total.toFixed(1);
  if (last) img.dataset.fullMs = total.toFixed(1);
  img.dataset.generation = String(mine);
  showProgress((last ? "full " : "1/" + step + " ") + size + " · render " + server +
               " ms · shown after " + total.toFixed(0) + " ms", (s + 1) / STEPS.length);
  if (last) img.dataset.done = "1";
  return true;
}

let pending = false;
function changed() {
  $("view").dataset.done = "0";
  if (pending) return;
  pending = true;
  requestAnimationFrame(() => {
    pending = false;
    renderSteps();
  });
}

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

function setWindow(win) {
  if (state.CENTER_POSITION && state.XWIDTH_REAL) {
    setValue("CENTER_POSITION", 0, (win.l + win.r) / 2);
    setValue("CENTER_POSITION", 1, (win.t + win.b) / 2);
    setValue("XWIDTH_REAL", 0, win.r - win.l);
    setValue("YWIDTH_REAL", 0, win.t - win.b);
  } else {
    setValue("BOTTOMLEFT_CORNER", 0, win.l);
    setValue("TOPRIGHT_CORNER", 0, win.r);
    setValue("TOPRIGHT_CORNER", 1, win.t);
    setValue("BOTTOMLEFT_CORNER", 1, win.b);
  }
}

function wrapAngle(a) {
  let v = ((a + 180) % 360 + 360) % 360 - 180;
  return Math.round(v * 1000) / 1000;
}

function setupMouse() {
  const img = $("view");
  let drag = null;
  img.addEventListener("pointerdown", (e) => {
    drag = { x: e.clientX, y: e.clientY, pan: e.shiftKey || e.button !== 0 };
    img.setPointerCapture(e.pointerId);
    img.style.cursor = "grabbing";
  });
  img.addEventListener("pointermove", (e) => {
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
      if (state.YAW_ANGLE) setValue("YAW_ANGLE", 0, wrapAngle(Number(state.YAW_ANGLE[0]) + dx * 0.3));
      if (state.PITCH_ANGLE) {
        setValue("PITCH_ANGLE", 0, wrapAngle(Number(state.PITCH_ANGLE[0]) + dy * 0.3));
      }
    }
    changed();
  });
  const end = () => { drag = null; img.style.cursor = "grab"; };
  img.addEventListener("pointerup", end);
  img.addEventListener("pointercancel", end);
  img.addEventListener("contextmenu", (e) => e.preventDefault());
  img.addEventListener("wheel", (e) => {
    e.preventDefault();
    const win = windowOf();
    if (!win) return;
    const f = e.deltaY > 0 ? 1.15 : 1 / 1.15;
    const rect = img.getBoundingClientRect();
    const u = (e.clientX - rect.left) / rect.width, v = (e.clientY - rect.top) / rect.height;
    const px = win.l + u * (win.r - win.l), py = win.t + v * (win.b - win.t);
    setWindow({ l: px + (win.l - px) * f, r: px + (win.r - px) * f,
                t: py + (win.t - py) * f, b: py + (win.b - py) * f });
    changed();
  }, { passive: false });
}

function setView(size) {
  view = size;
  const img = $("view");
  img.style.width = size.w + "px";
  img.style.height = size.h + "px";
}

async function start() {
  const response = await fetch("/keywords.json", { cache: "no-store" });
  table = await response.json();
  buildControls();
  const viewSizes = sizesFor([table.width, 480, 640, 960, 1280]).sort((a, b) => a.w - b.w);
  for (const s of viewSizes) {
    const option = document.createElement("option");
    option.value = JSON.stringify(s);
    option.textContent = s.w + " x " + s.h + (s.w === table.width ? " (scene)" : "");
    $("size").appendChild(option);
  }
  const first = table.width <= 1280 ? sizesFor([table.width])[0] : sizesFor([960])[0];
  $("size").value = JSON.stringify(first);
  setView(first);
  $("size").addEventListener("change", () => { setView(JSON.parse($("size").value)); changed(); });
  const viewOption = document.createElement("option");
  viewOption.value = "view";
  viewOption.textContent = "as shown";
  $("dlsize").appendChild(viewOption);
  for (const s of sizesFor([1920, 2560, 3840])) {
    const option = document.createElement("option");
    option.value = JSON.stringify(s);
    option.textContent = s.w + " x " + s.h;
    $("dlsize").appendChild(option);
  }
  $("dlsize").addEventListener("change", updateLinks);
  if (table.texture) {
    $("textureBox").hidden = false;
    $("texture").addEventListener("change", changed);
  }
  $("reset").addEventListener("click", () => {
    for (const name of Object.keys(initial)) {
      if (!inputs[name]) continue;
      initial[name].forEach((v, i) => setValue(name, i, v));
    }
    changed();
  });
  setupMouse();
  changed();
}

start();
