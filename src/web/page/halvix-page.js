// The page's script: lays out dialog 102 from the program's own template,
// shows what the window's logic (CHalvixDlg, in halvix.wasm) sets, and hands
// it the operator's clicks, files and boards. It decides nothing the window
// decides.
//
// URL query (for people and for scripts; see docs/web.md):
//   sim=1            the simulated board in this page instead of WebHID
//   simopts=TEXT     its options, as halvix-cli's --sim takes them
//   image=URL        fetch this same-origin image and open it once connected
//   config=URL       fetch this same-origin config.ini as the device table
//   start=1          press Start by itself once the image is open
// When an operation ends the page logs one console line:
//   HALVIX-RESULT {"result":"PASS"|"Fail","status":"...","bytes":N,...}
'use strict';

(function () {
  const ID = {
    Connect: 1000, Start: 1004, Progress: 1008, SaveCheck: 1021, FileName: 1024, OpenFile: 1026,
    Checksum: 1039, FileSize: 1040, Status: 1048, Result: 1050, Counter: 1064,
  };
  const query = new URLSearchParams(location.search);
  const simMode = query.get('sim') === '1';
  // The page's sim answers at once unless told otherwise, as a board on a
  // fast bus would; the erase still takes its time.
  const simOptions = query.has('simopts') ? query.get('simopts') : 'latency-ms=0';
  const auto = {
    image: query.get('image'),
    start: query.get('start') === '1',
    imagePath: null,  // where the fetched image lies in the module's files
    pending: null,    // a file waiting for Open File to be enabled
    ready: false,
    started: false,
  };
  const $ = (id) => document.getElementById(id);
  const controls = new Map();
  let module = null;
  let call = null;

  // ---- the window's controls, from the dialog template

  // The height of a line of text in `font` (a CSS font) as the desktop's
  // font metrics give it: ascent plus descent, each rounded, no line gap.
  function cellHeight(font) {
    const canvas = document.createElement('canvas').getContext('2d');
    canvas.font = font;
    const m = canvas.measureText('Ag');
    return Math.round(m.fontBoundingBoxAscent) + Math.round(m.fontBoundingBoxDescent);
  }

  function textWidth(text, font) {
    const canvas = document.createElement('canvas').getContext('2d');
    canvas.font = font;
    return canvas.measureText(text).width;
  }

  // Dialog units by the desktop's rule: the width of the 52 letters A-Z a-z
  // over 26, rounded to the nearest pixel, and the font's cell height.
  function baseUnits(font) {
    const letters = Math.round(
      textWidth('ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz', font));
    return { x: (Math.floor(letters / 26) + 1) >> 1 || 6, y: cellHeight(font) || 13 };
  }

  // The status labels' face: the largest size whose cell fits 25 pixels, as
  // the window asks for it by cell height.
  function statusFontPixels(family) {
    for (let pixels = 25; pixels > 1; --pixels)
      if (cellHeight(`100 ${pixels}px ${family}`) <= 25) return pixels;
    return 20;
  }

  // Rounds half away from zero, as the desktop's scaling does.
  const scaled = (value, numerator, denominator) =>
    Math.sign(value) * Math.floor((Math.abs(value) * numerator + (denominator >> 1)) / denominator);

  function layOut(template) {
    const dialog = $('dialog');
    const family = getComputedStyle(dialog).fontFamily;
    // Points as the desktop takes them, at 96 pixels an inch.
    const size = `${template.fontPoints}pt`;
    const base = baseUnits(`${size} ${family}`);
    const px = (v) => scaled(v, base.x, 4);
    const py = (v) => scaled(v, base.y, 8);
    dialog.style.fontSize = size;
    dialog.style.width = `${px(template.width)}px`;
    dialog.style.height = `${py(template.height)}px`;
    dialog.dataset.baseUnits = `${base.x}x${base.y}`;
    $('caption').textContent = template.caption;
    document.title = template.caption;
    const statusPixels = statusFontPixels(
      getComputedStyle(document.documentElement).getPropertyValue('--status-font'));

    // Bitmap 133, drawn at the window's top left at 300 x 100 pixels under
    // the controls, as the desktop windows paint it.
    const banner = document.createElement('img');
    banner.className = 'banner';
    banner.src = 'banner.png';
    banner.alt = '';
    banner.width = 300;
    banner.height = 100;
    banner.draggable = false;
    dialog.appendChild(banner);

    for (const c of template.controls) {
      let element;
      switch (c.kind) {
        case 'default-button':
        case 'button':
          element = document.createElement('button');
          element.type = 'button';
          element.textContent = c.text;
          if (c.kind === 'default-button') element.classList.add('default');
          element.addEventListener('click', () => pressed(c.id));
          break;
        case 'group': {
          // The frame's top edge runs through the middle of the caption,
          // which interrupts it a little way in.
          element = document.createElement('div');
          element.className = 'group';
          element.setAttribute('role', 'group');
          element.setAttribute('aria-label', c.text);
          // Two pixels of air either side of the caption; the banner shows
          // through there, as it does on the desktop.
          const top = `${base.y >> 1}px`;
          const captionWidth = Math.ceil(textWidth(c.text, `${size} ${family}`));
          const frame = document.createElement('div');
          frame.className = 'frame';
          frame.style.top = top;
          const before = document.createElement('div');
          before.className = 'edge';
          before.style.top = top;
          before.style.left = '0';
          before.style.width = `${Math.max(0, base.x - 2)}px`;
          const after = document.createElement('div');
          after.className = 'edge';
          after.style.top = top;
          after.style.left = `${base.x + captionWidth + 2}px`;
          after.style.right = '0';
          const caption = document.createElement('span');
          caption.className = 'group-caption';
          caption.textContent = c.text;
          caption.style.left = `${base.x}px`;
          caption.style.height = caption.style.lineHeight = `${base.y}px`;
          element.append(frame, before, after, caption);
          break;
        }
        case 'edit':
          element = document.createElement('input');
          element.type = 'text';
          element.readOnly = true;
          element.className = 'edit';
          if (c.clientEdge) element.classList.add('client-edge');
          element.value = c.text;
          break;
        case 'progress':
          element = document.createElement('div');
          element.className = 'progress';
          element.setAttribute('role', 'progressbar');
          element.innerHTML = '<div class="bar"></div>';
          break;
        case 'check': {
          element = document.createElement('label');
          element.className = 'check';
          const box = document.createElement('input');
          box.type = 'checkbox';
          box.addEventListener('change', () => pressed(c.id, box.checked));
          element.append(box, document.createTextNode(c.text));
          break;
        }
        default:
          element = document.createElement('div');
          element.className = 'static';
          element.textContent = c.text;
          if (c.statusFont) {
            element.classList.add('status-font');
            element.style.fontSize = `${statusPixels}px`;
          }
      }
      element.style.left = `${px(c.x)}px`;
      element.style.top = `${py(c.y)}px`;
      element.style.width = `${px(c.width)}px`;
      element.style.height = `${py(c.height)}px`;
      if (c.id >= 0) {
        element.dataset.controlId = String(c.id);
        controls.set(c.id, element);
      }
      dialog.appendChild(element);
    }
  }

  // ---- what the window's logic sets (Module.halvixUi)

  const boxes = [];
  let audio = null;
  const ui = {
    setText(id, text) {
      const element = controls.get(id);
      if (!element) return;
      if (element.tagName === 'INPUT') element.value = text;
      else if (element.tagName === 'LABEL') element.lastChild.textContent = text;
      else element.textContent = text;
      if (id === ID.Result && (text === 'PASS' || text === 'Fail')) reportResult(text);
    },
    enable(id, on) {
      const element = controls.get(id);
      if (!element) return;
      if (element.tagName === 'LABEL') {
        element.firstChild.disabled = !on;
        element.classList.toggle('disabled', !on);
      } else if ('disabled' in element) {
        element.disabled = !on;
      } else {
        element.classList.toggle('disabled', !on);
      }
      if (on) afterEnable(id);
    },
    setCheck(id, on) {
      const element = controls.get(id);
      if (element && element.tagName === 'LABEL') element.firstChild.checked = on;
    },
    progress(low, high, position) {
      const element = controls.get(ID.Progress);
      if (!element) return;
      const span = high - low || 1;
      const share = Math.min(1, Math.max(0, (position - low) / span));
      element.firstChild.style.width = `${share * 100}%`;
      element.setAttribute('aria-valuemin', String(low));
      element.setAttribute('aria-valuemax', String(high));
      element.setAttribute('aria-valuenow', String(position));
    },
    colours(status, result, tooBig) {
      const paint = (id, colour) => {
        const element = controls.get(id);
        if (!element) return;
        element.classList.toggle('red', colour === 1);
        element.classList.toggle('green', colour === 2);
      };
      paint(ID.Status, status);
      paint(ID.Result, result);
      paint(ID.FileSize, tooBig ? 1 : 0);
    },
    cursor(busy) {
      document.body.classList.toggle('busy', busy);
    },
    beep(error) {
      // Operators must hear PASS and Fail apart: a short high tone, a long low one.
      try {
        audio = audio || new AudioContext();
        const tone = audio.createOscillator();
        const gain = audio.createGain();
        tone.frequency.value = error ? 220 : 880;
        gain.gain.value = 0.1;
        tone.connect(gain).connect(audio.destination);
        tone.start();
        tone.stop(audio.currentTime + (error ? 0.45 : 0.12));
      } catch (e) {
        trace('(no sound here)');
      }
    },
    trace(line) {
      trace(line);
    },
    // Resolves when the operator pressed OK (or the boxes were released).
    messageBox(text, caption) {
      return new Promise((resolve) => {
        boxes.push({ text, caption, resolve });
        if (boxes.length === 1) showBox();
      });
    },
    releaseBoxes() {
      for (const box of boxes.splice(0)) box.resolve();
      $('overlay').hidden = true;
    },
  };

  function showBox() {
    const box = boxes[0];
    if (!box) {
      $('overlay').hidden = true;
      return;
    }
    $('box-caption').textContent = box.caption || document.title;
    $('box-text').textContent = box.text;
    $('overlay').hidden = false;
    $('box-ok').focus();
  }
  $('box-ok').addEventListener('click', () => {
    const box = boxes.shift();
    if (box) box.resolve();
    showBox();
  });

  function trace(line) {
    const panel = $('trace');
    panel.textContent += line.replace(/\r/g, '').replace(/\n$/, '') + '\n';
    if (panel.textContent.length > 200000) panel.textContent = panel.textContent.slice(-150000);
    panel.scrollTop = panel.scrollHeight;
  }

  function state() {
    return JSON.parse(call('halvix_state', true));
  }

  function reportResult(result) {
    const s = state();
    const line = {
      result,
      status: controls.get(ID.Status).textContent,
      bytes: s.imageBytes,
      checksum: s.imageChecksum,
      board: simMode ? 'simulated' : 'webhid',
    };
    if (simMode) line.violations = JSON.parse(call('halvix_sim_state', true)).violations;
    console.log('HALVIX-RESULT ' + JSON.stringify(line));
    document.body.dataset.result = result;
  }

  // ---- the operator's side

  async function pressed(id, checked) {
    if (!call) return;
    if (id === ID.OpenFile) {
      $('image-file').value = '';
      $('image-file').click();
      return;
    }
    if (id === ID.Connect && !simMode && controls.get(ID.Connect).textContent === 'Connect') {
      // The chooser only when this page has no granted board yet; a board
      // granted once is found again without it.
      await chooseBoardIfNone();
    }
    call('halvix_click', false, id, checked ? 1 : 0);
  }

  async function chooseBoardIfNone() {
    if (!('hid' in navigator)) return;
    const vendorId = call('halvix_vendor_id', false);
    const productId = call('halvix_product_id', false);
    const granted = await navigator.hid.getDevices();
    if (granted.some((d) => d.vendorId === vendorId && d.productId === productId)) return;
    try {
      await navigator.hid.requestDevice({ filters: [{ vendorId, productId }] });
    } catch (error) {
      trace(`No board chosen (${error.message})`);
    }
  }

  let fileSerial = 0;
  function openImage(name, bytes) {
    // Each file in its own folder: a name seen before is a new file.
    const folder = `/files/${++fileSerial}`;
    module.FS.mkdirTree(folder);
    const path = `${folder}/${name.replace(/[\/\\]/g, '_') || 'image.bin'}`;
    module.FS.writeFile(path, bytes);
    if (auto.image && !auto.imagePath) auto.imagePath = path;
    if (controls.get(ID.OpenFile).disabled) {
      auto.pending = path;
      trace(`${name}: opens once a board is connected`);
      return;
    }
    openNow(path);
  }

  function openNow(path) {
    call('halvix_open_file', false, path);
    if (path === auto.imagePath) {
      auto.ready = true;
      autoStart();
    }
  }

  // An automatic run presses Start once its own image is open.
  function autoStart() {
    if (!auto.start || !auto.ready || auto.started || controls.get(ID.Start).disabled) return;
    auto.started = true;
    setTimeout(() => call('halvix_click', false, ID.Start, 0), 0);
  }

  function afterEnable(id) {
    // Runs after the window enabled a control: a file waiting for a
    // connection opens now, and an automatic run presses Start.
    if (id === ID.OpenFile && auto.pending) {
      const path = auto.pending;
      auto.pending = null;
      setTimeout(() => openNow(path), 0);
    }
    if (id === ID.Start) autoStart();
  }

  // The core refuses any image file over 64 MB by its size before reading
  // it; one byte past that is all of a larger file it needs to say so, and a
  // dropped file of gigabytes then never fills the tab's memory.
  const kLargestFileRead = 64 * 1024 * 1024 + 1;
  async function readFile(file) {
    return new Uint8Array(await file.slice(0, kLargestFileRead).arrayBuffer());
  }

  $('image-file').addEventListener('change', async () => {
    const file = $('image-file').files[0];
    if (file) openImage(file.name, await readFile(file));
  });
  document.addEventListener('dragover', (event) => {
    event.preventDefault();
    document.body.classList.add('dragging');
  });
  document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
  document.addEventListener('drop', async (event) => {
    event.preventDefault();
    document.body.classList.remove('dragging');
    const file = event.dataTransfer.files[0];
    if (file) openImage(file.name, await readFile(file));
  });
  window.addEventListener('focus', () => call && call('halvix_activate', false));

  // The device table: the operator's config.ini is kept for this tab and the
  // window opens again with it (the worker reads the table when it starts).
  $('table-pick').addEventListener('click', () => $('table-file').click());
  $('table-file').addEventListener('change', async () => {
    const file = $('table-file').files[0];
    if (!file) return;
    sessionStorage.setItem('halvix.config', await file.text());
    sessionStorage.setItem('halvix.configName', file.name);
    location.reload();
  });
  $('table-builtin').addEventListener('click', () => {
    sessionStorage.removeItem('halvix.config');
    sessionStorage.removeItem('halvix.configName');
    location.reload();
  });

  for (const radio of document.querySelectorAll('input[name=board]')) {
    radio.addEventListener('change', () => {
      const next = new URLSearchParams(location.search);
      if (radio.value === 'sim') next.set('sim', '1');
      else next.delete('sim');
      location.search = next.toString();
    });
  }

  // ---- the simulated board's panel

  function refreshSim() {
    if (!simMode || !call) return;
    const board = JSON.parse(call('halvix_sim_state', true));
    $('sim-state').textContent = board.plugged ? 'plugged in' : 'pulled out';
    $('sim-plug').disabled = board.plugged;
    $('sim-unplug').disabled = !board.plugged;
    const violations = $('sim-violations');
    violations.classList.toggle('clean', board.violations.length === 0);
    violations.textContent =
      board.violations.length === 0
        ? 'No protocol violations'
        : `Protocol violations: ${board.violations.join('; ')}`;
  }

  function setUpSimPanel() {
    $('sim-panel').hidden = false;
    const chooser = $('sim-fault');
    for (const kind of call('halvix_sim_fault_kinds', true).split(',')) {
      const option = document.createElement('option');
      option.value = option.textContent = kind;
      chooser.appendChild(option);
    }
    $('sim-plug').addEventListener('click', () => { call('halvix_sim_plug', false, 1); refreshSim(); });
    $('sim-unplug').addEventListener('click', () => { call('halvix_sim_plug', false, 0); refreshSim(); });
    $('sim-arm').addEventListener('click', () => {
      const fault = `${chooser.value}@${$('sim-request').value}`;
      const why = call('halvix_sim_arm', true, fault);
      $('sim-armed').textContent = why === '' ? `armed: ${fault}` : why;
    });
    $('sim-resets').addEventListener('change', () =>
      call('halvix_sim_reset_on_disconnect', false, $('sim-resets').checked ? 200 : -1));
    setInterval(refreshSim, 250);
    refreshSim();
  }

  // ---- start-up

  async function fetchBytes(url) {
    const address = new URL(url, location.href);
    if (address.origin !== location.origin) throw new Error(`${url} is not on this page's server`);
    const response = await fetch(address);
    if (!response.ok) throw new Error(`${url}: ${response.status} ${response.statusText}`);
    return new Uint8Array(await response.arrayBuffer());
  }

  async function start() {
    const began = performance.now();
    $(simMode ? 'board-sim' : 'board-usb').checked = true;
    let config = sessionStorage.getItem('halvix.config');
    if (config !== null) $('table-name').textContent = sessionStorage.getItem('halvix.configName');
    if (query.get('config')) {
      config = new TextDecoder().decode(await fetchBytes(query.get('config')));
      $('table-name').textContent = query.get('config');
    }
    let image = null;
    if (auto.image) image = await fetchBytes(auto.image);

    module = await HalvixModule({ halvixUi: ui, print: trace, printErr: trace });
    call = module.halvixCall;
    layOut(JSON.parse(call('halvix_template', true)));

    const webHid = call('halvix_webhid_available', false) !== 0;
    if (!webHid && !simMode) {
      const notice = $('notice');
      notice.hidden = false;
      notice.textContent = window.isSecureContext
        ? 'This browser has no WebHID, so this page cannot reach a USB board. WebHID is in Chrome, ' +
          'Chromium, Edge and Opera. The simulated board still works: choose "Simulated board in this page".'
        : 'This page was not served from a secure place (https:// or http://localhost), so the browser ' +
          'hides WebHID and this page cannot reach a USB board. The simulated board still works.';
    }
    const why = call('halvix_open', true, simMode ? simOptions : null, config);
    if (why !== '') {
      trace(`The window could not open: ${why}`);
      return;
    }
    if (simMode) setUpSimPanel();
    // For tests and the console: the simulated board's side as JSON.
    window.halvixBoardState = () => call('halvix_sim_state', true);
    if (image) {
      openImage(auto.image.split('/').pop().split('?')[0], image);
    }
    document.body.dataset.ready = String(Math.round(performance.now() - began));
  }

  start().catch((error) => {
    trace(`The page could not start: ${error.message}`);
    console.log('HALVIX-RESULT ' + JSON.stringify({ result: 'Fail', status: error.message, bytes: 0 }));
  });
})();
