// The module's side of the page's one thread: when the worker's passes and
// the posted UI work run, and WebHID as the C++ port sees it. Included in
// halvix.js (--pre-js); `Module` is the module being made.

// Calls an entry of the program. Not ccall: while a worker pass is
// suspended, ccall hands back a promise of the pass's end instead of the
// entry's own result. Text arguments are copied in and freed after; a text
// result comes back as a string when `returnsText`.
Module.halvixCall = function (name, returnsText, ...args) {
  const copies = [];
  const values = args.map((value) => {
    if (typeof value !== 'string') return value === null || value === undefined ? 0 : value;
    const size = lengthBytesUTF8(value) + 1;
    const where = _malloc(size);
    stringToUTF8(value, where, size);
    copies.push(where);
    return where;
  });
  try {
    const result = Module['_' + name](...values);
    return returnsText ? UTF8ToString(result) : result;
  } finally {
    for (const where of copies) _free(where);
  }
};

Module.halvixLoop = (function () {
  let passTimer = null;
  let passDue = Infinity;
  let postQueued = false;
  const now = () => (typeof performance !== 'undefined' ? performance.now() : Date.now());
  function runPass() {
    passTimer = null;
    passDue = Infinity;
    Module._halvix_pass();
  }
  return {
    // A pass within `ms`; a sooner request replaces a later one.
    schedulePass(ms) {
      const due = now() + ms;
      if (passTimer !== null && passDue <= due) return;
      if (passTimer !== null) clearTimeout(passTimer);
      passDue = due;
      passTimer = setTimeout(runPass, ms);
    },
    // The posted UI work runs once the current script has returned.
    postSoon() {
      if (postQueued) return;
      postQueued = true;
      queueMicrotask(() => {
        postQueued = false;
        Module._halvix_run_posted();
      });
    },
  };
})();

// WebHID. Results of the waiting calls: 0 done, 1 timed out, 2 failed,
// 3 the device is gone. A device's input reports are queued as they come,
// with their report ID in front (the core's 65-byte framing).
Module.halvixHid = (function () {
  const entries = new Map();
  let nextId = 1;
  let watching = false;
  const hid = () =>
    Module.hid || (typeof navigator !== 'undefined' && navigator.hid ? navigator.hid : null);

  function idOf(device) {
    // (No destructuring here: emscripten 3.1.6's minifier mangles it.)
    for (const id of entries.keys()) if (entries.get(id).device === device) return id;
    const id = nextId++;
    entries.set(id, { device, queue: [], waiter: null, gone: false, onReport: null });
    return id;
  }
  function wake(entry, result) {
    if (!entry.waiter) return;
    const waiter = entry.waiter;
    entry.waiter = null;
    waiter(result);
  }
  function tell(arrival, id) {
    Module.halvixCall('halvix_device_event', false, arrival, 'webhid:' + id);
  }
  function watch() {
    const h = hid();
    if (watching || !h) return;
    watching = true;
    h.addEventListener('connect', (event) => tell(1, idOf(event.device)));
    h.addEventListener('disconnect', (event) => {
      const id = idOf(event.device);
      const entry = entries.get(id);
      entry.gone = true;
      wake(entry, 3);
      tell(0, id);
    });
  }

  return {
    available: () => hid() !== null,
    watch,
    // The devices this page was granted, as ids joined by commas.
    async list() {
      const h = hid();
      if (!h) return '';
      watch();
      try {
        const devices = await h.getDevices();
        return devices.map(idOf).join(',');
      } catch (error) {
        return '';
      }
    },
    ids(id) {
      const entry = entries.get(id);
      if (!entry || entry.gone) return -1;
      return ((entry.device.vendorId & 0xffff) << 16) | (entry.device.productId & 0xffff);
    },
    async open(id) {
      const entry = entries.get(id);
      if (!entry || entry.gone) return 0;
      try {
        if (!entry.device.opened) await entry.device.open();
      } catch (error) {
        return 0;
      }
      entry.queue = [];
      if (!entry.onReport) {
        entry.onReport = (event) => {
          const data = new Uint8Array(event.data.buffer, event.data.byteOffset, event.data.byteLength);
          const report = new Uint8Array(data.length + 1);
          report[0] = event.reportId;
          report.set(data, 1);
          entry.queue.push(report);
          wake(entry, 0);
        };
        entry.device.addEventListener('inputreport', entry.onReport);
      }
      return 1;
    },
    close(id) {
      const entry = entries.get(id);
      if (!entry) return;
      if (entry.onReport) entry.device.removeEventListener('inputreport', entry.onReport);
      entry.onReport = null;
      entry.queue = [];
      wake(entry, 1);
      if (entry.device.opened && !entry.gone) entry.device.close().catch(() => {});
    },
    async write(id, bytes, ms) {
      const entry = entries.get(id);
      if (!entry || entry.gone) return 3;
      let timer = null;
      const late = new Promise((resolve) => {
        timer = setTimeout(() => resolve(1), ms);
      });
      try {
        return await Promise.race([
          entry.device.sendReport(bytes[0], bytes.subarray(1)).then(() => 0),
          late,
        ]);
      } catch (error) {
        return entry.gone ? 3 : 2;
      } finally {
        clearTimeout(timer);
      }
    },
    // Copies the oldest queued report to the heap: its length, 0 when none
    // is queued, -1 when none will come (the device is gone).
    take(id, buffer, capacity) {
      const entry = entries.get(id);
      if (!entry) return -1;
      if (entry.queue.length === 0) return entry.gone ? -1 : 0;
      const report = entry.queue.shift();
      const length = Math.min(capacity, report.length);
      HEAPU8.set(report.subarray(0, length), buffer);
      return length;
    },
    wait(id, ms) {
      const entry = entries.get(id);
      if (!entry || entry.gone) return Promise.resolve(3);
      if (entry.queue.length > 0) return Promise.resolve(0);
      return new Promise((resolve) => {
        const timer = setTimeout(() => {
          entry.waiter = null;
          resolve(1);
        }, ms);
        entry.waiter = (result) => {
          clearTimeout(timer);
          resolve(result);
        };
      });
    },
    cancel(id) {
      const entry = entries.get(id);
      if (entry) wake(entry, 1);
    },
  };
})();
