// The reference page of a service: what a page does to play a stream through Sentrava.
//
//  1. "Monitor.Connect" on the monitor's WebSocket (subprotocol "SvDrm.WebSockets") names the
//     brand's server: its port and the user text of the second subprotocol.
//  2. On the server's WebSocket ("SvDrm.WebSockets", "osusername.<user text>"): "Init", then
//     "CreatePlayer" for a player whose pictures come to this page as frame packets
//     (playerKind 0, optionKind 0), then "StartPlayback" with the stream's URL.
//  3. Every binary message is a frame packet: 19 big-endian words (header size, sequence
//     number, echo value, payload size, width, height, display width, payload format: 0 RGB,
//     1 YUV 4:2:0 planes, 2 JPEG, ...) and the payload, drawn into the canvas here. Once a
//     second the page reports what it received ("SetPlayerValues").
//  4. The player's events come as JSON-RPC notifications ("Player.StateChanged", ...).
//  5. Before the player is created, "SetAbrSettings" without a player id sets the lowest
//     and highest bit rate (bit/s) a player may play: a variant outside them is not played.
//     While it plays: "PlayerOperationB" pauses, "PlayerOperationC" resumes, "Seek" goes to
//     a position in milliseconds (its answer's "seekValue2" is where it went), and
//     "DestroyPlayer" ends it.
// Strings travel percent-encoded both ways.
//
// Query parameters fill the form (monitor, brand, version, url, minBitrate, maxBitrate) and
// "autoplay=1" plays at once; "report=<path>" makes the page tell the server it was loaded from about every event
// and picture (GET <path>event?..., <path>frame?n=&sha256=..., <path>done?frames=), which
// is how the browser test reads what the page saw.
'use strict';

const query = new URLSearchParams(location.search);
const $ = (id) => document.getElementById(id);
const reportPath = query.get('report');
const STATES = {0: 'stopped', 1: 'paused', 2: 'playing', 3: 'buffering', 4: 'ended', 5: 'waiting for a picture'};

function log(text) {
  const line = new Date().toISOString().slice(11, 23) + ' ' + text + '\n';
  $('log').textContent = line + $('log').textContent.slice(0, 20000);
}

function report(what, values) {
  if (!reportPath) return;
  const q = new URLSearchParams(values);
  fetch(reportPath + what + '?' + q.toString()).catch(() => {});
}

// Every string of a JSON value passed through `change`.
function mapStrings(value, change) {
  if (typeof value === 'string') return change(value);
  if (Array.isArray(value)) return value.map((item) => mapStrings(item, change));
  if (value && typeof value === 'object') {
    const out = {};
    for (const [k, v] of Object.entries(value)) out[k] = mapStrings(v, change);
    return out;
  }
  return value;
}

const encoded = (value) => mapStrings(value, encodeURIComponent);
const decoded = (value) => mapStrings(value, (text) => {
  try { return decodeURIComponent(text); } catch (e) { return text; }
});

// One JSON-RPC connection: calls answer promises; notifications and binary messages go to
// the handlers.
class Connection {
  constructor(url, protocols, what) {
    this.what = what;
    this.nextId = 1;
    this.pending = new Map();
    this.onNotification = () => {};
    this.onBinary = () => {};
    this.socket = new WebSocket(url, protocols);
    this.socket.binaryType = 'arraybuffer';
    this.opened = new Promise((resolve, reject) => {
      this.socket.onopen = resolve;
      this.socket.onerror = () => reject(new Error('cannot reach ' + what + ' at ' + url));
    });
    this.socket.onclose = () => {
      for (const { reject } of this.pending.values()) reject(new Error(what + ' closed the connection'));
      this.pending.clear();
    };
    this.socket.onmessage = (event) => this.message(event.data);
  }

  message(data) {
    if (typeof data !== 'string') { this.onBinary(data); return; }
    let reply;
    try { reply = JSON.parse(data); } catch (e) { log(this.what + ' sent no JSON'); return; }
    if (reply.method) { this.onNotification(reply.method, decoded(reply.params || {})); return; }
    const waiting = this.pending.get(reply.id);
    if (!waiting) return;
    this.pending.delete(reply.id);
    if (reply.error) waiting.reject(new Error(decoded(reply.error.message || 'JSON-RPC error')));
    else waiting.resolve(decoded(reply.result));
  }

  call(method, params) {
    const id = this.nextId++;
    this.socket.send(JSON.stringify({ jsonrpc: '2.0', method, params: encoded(params), id }));
    return new Promise((resolve, reject) => this.pending.set(id, { resolve, reject }));
  }

  send(method, params) {  // a request whose answer nobody waits for
    this.socket.send(JSON.stringify({ jsonrpc: '2.0', method, params: encoded(params), id: this.nextId++ }));
  }

  close() { this.socket.close(); }
}

function failed(result) { return !result || (result.header && result.header.severity === 3); }

// Draws one frame packet's payload.
class Picture {
  constructor(canvas) {
    this.canvas = canvas;
    this.context = canvas.getContext('2d');
  }

  resize(width, height) {
    if (this.canvas.width !== width || this.canvas.height !== height) {
      this.canvas.width = width;
      this.canvas.height = height;
    }
  }

  draw(format, width, height, payload) {
    if (format === 2) {
      createImageBitmap(new Blob([payload], { type: 'image/jpeg' })).then((bitmap) => {
        this.resize(bitmap.width, bitmap.height);
        this.context.drawImage(bitmap, 0, 0);
      }).catch(() => {});
      return;
    }
    this.resize(width, height);
    const image = this.context.createImageData(width, height);
    const out = image.data;
    if (format === 1) {
      // BT.601, limited range, 4:2:0 planes Y, U, V.
      const chromaWidth = (width + 1) >> 1;
      const uPlane = width * height;
      const vPlane = uPlane + chromaWidth * ((height + 1) >> 1);
      for (let y = 0; y < height; ++y) {
        for (let x = 0; x < width; ++x) {
          const c = (y >> 1) * chromaWidth + (x >> 1);
          const l = 298 * (payload[y * width + x] - 16);
          const u = payload[uPlane + c] - 128;
          const v = payload[vPlane + c] - 128;
          const at = (y * width + x) * 4;
          out[at] = (l + 409 * v + 128) >> 8;
          out[at + 1] = (l - 100 * u - 208 * v + 128) >> 8;
          out[at + 2] = (l + 516 * u + 128) >> 8;
          out[at + 3] = 255;
        }
      }
    } else {
      const step = payload.length >= width * height * 4 ? 4 : 3;  // BGRA or BGR
      for (let i = 0, j = 0; i < width * height; ++i, j += step) {
        out[i * 4] = payload[j + 2];
        out[i * 4 + 1] = payload[j + 1];
        out[i * 4 + 2] = payload[j];
        out[i * 4 + 3] = 255;
      }
    }
    this.context.putImageData(image, 0, 0);
  }
}

function hex(buffer) {
  return Array.from(new Uint8Array(buffer), (b) => b.toString(16).padStart(2, '0')).join('');
}

class Playback {
  constructor() {
    this.server = null;
    this.monitor = null;
    this.player = null;
    this.frames = 0;
    this.echo = 0;
    this.bytes = 0;
    this.started = 0;
    this.timer = null;
    this.picture = new Picture($('picture'));
  }

  async start(settings) {
    this.monitor = new Connection('ws://127.0.0.1:' + settings.monitor + '/', ['SvDrm.WebSockets'], 'the monitor');
    await this.monitor.opened;
    const answer = await this.monitor.call('Monitor.Connect', {
      monitorApiVersion: 1,
      initParams: { appRefID: settings.brand, version: settings.version, config: {} },
    });
    log('Monitor.Connect: ' + JSON.stringify(answer));
    if (!answer.wsPort || !answer.osUsername) throw new Error('the monitor serves no server for this brand');

    this.server = new Connection('ws://127.0.0.1:' + answer.wsPort + '/',
                                 ['SvDrm.WebSockets', 'osusername.' + answer.osUsername], 'the server');
    this.server.onNotification = (method, params) => this.event(method, params);
    this.server.onBinary = (data) => this.frame(data);
    await this.server.opened;
    const init = await this.server.call('Init', { initText: settings.version });
    log('Init: ' + JSON.stringify(init));
    if (failed(init)) throw new Error('Init failed');
    // The bit-rate bounds apply to the players created from now on (0: no bound).
    const low = Number(settings.minBitrate) || 0, high = Number(settings.maxBitrate) || 0;
    const abr = await this.server.call('SetAbrSettings', { abrSettings: {
      firstThresholds: { firstValue1: high }, secondThresholds: { secondValue1: low } } });
    if (failed(abr)) throw new Error('SetAbrSettings failed');
    const created = await this.server.call('CreatePlayer', { playerKind: 0, playerOption: { optionKind: 0 } });
    log('CreatePlayer: ' + JSON.stringify(created));
    if (failed(created) || created.playerId === undefined) throw new Error('CreatePlayer failed');
    this.player = created.playerId;
    this.started = performance.now();
    this.timer = setInterval(() => this.sendReport(), 1000);
    const started = await this.server.call('StartPlayback', { url: settings.url, playerId: this.player });
    log('StartPlayback: ' + JSON.stringify(started));
    if (failed(started)) throw new Error('StartPlayback failed');
  }

  event(method, params) {
    let text = method + ' ' + JSON.stringify(params);
    if (method === 'Player.StateChanged') text += ' (' + (STATES[params.playerState] || params.playerState) + ')';
    log(text);
    const values = { method };
    if (params.playerState !== undefined) values.state = params.playerState;
    if (params.header && params.header.status) values.status = params.header.status.statusValue;
    report('event', values);
    if (method === 'Player.StateChanged' && params.playerState === 4) report('done', { frames: this.frames });
  }

  frame(data) {
    if (data.byteLength < 76) return;
    const words = new DataView(data);
    const size = words.getUint32(0), sequence = words.getUint32(4), echo = words.getUint32(8);
    const payloadSize = words.getUint32(12), width = words.getUint32(16), height = words.getUint32(20);
    const format = words.getUint32(28);
    if (size < 76 || size + payloadSize > data.byteLength) return;
    const payload = new Uint8Array(data, size, payloadSize);
    const n = this.frames++;
    this.echo = echo;
    this.bytes += data.byteLength;
    this.picture.draw(format, width, height, payload);
    $('stats').textContent = this.frames + ' pictures, ' + width + 'x' + height +
        ' (format ' + format + '), sequence ' + sequence;
    if (reportPath) {
      crypto.subtle.digest('SHA-256', payload).then((digest) => {
        report('frame', { n, sequence, width, height, format, sha256: hex(digest) });
      });
    }
  }

  sendReport() {
    if (!this.server || this.player === null) return;
    this.server.send('SetPlayerValues', {
      playerId: this.player, report1: this.echo, report2: this.frames, report3: 0, report4: 0,
      report5: Math.round(performance.now() - this.started), report6: 0, report7: 0, height: 0,
      report9: 0, report10: 0,
    });
  }

  // A control request of the playing player; its answer goes to the log.
  async control(method, params) {
    if (!this.server || this.player === null) return;
    const answer = await this.server.call(method, Object.assign({ playerId: this.player }, params));
    log(method + ': ' + JSON.stringify(answer));
    report('control', { method, severity: answer.header ? answer.header.severity : '' });
  }

  async stop() {
    clearInterval(this.timer);
    if (this.server && this.player !== null) {
      try { await this.server.call('DestroyPlayer', { playerId: this.player }); } catch (e) {}
    }
    if (this.server) this.server.close();
    if (this.monitor) {
      try { await this.monitor.call('Monitor.Disconnect', {}); } catch (e) {}
      this.monitor.close();
    }
    this.server = this.monitor = this.player = null;
  }
}

let playback = null;

async function play() {
  if (playback) await playback.stop();
  playback = new Playback();
  $('play').disabled = true;
  for (const id of ['stop', 'pause', 'resume', 'seek']) $(id).disabled = false;
  try {
    await playback.start({ monitor: $('monitor').value, brand: $('brand').value,
                           version: $('version').value, url: $('url').value,
                           minBitrate: $('minBitrate').value, maxBitrate: $('maxBitrate').value });
  } catch (error) {
    log('failure: ' + error.message);
    report('failure', { message: error.message });
    $('play').disabled = false;
  }
}

$('play').onclick = play;
$('stop').onclick = async () => {
  if (playback) await playback.stop();
  playback = null;
  $('play').disabled = false;
  for (const id of ['stop', 'pause', 'resume', 'seek']) $(id).disabled = true;
};
$('pause').onclick = () => playback && playback.control('PlayerOperationB', {});
$('resume').onclick = () => playback && playback.control('PlayerOperationC', {});
$('seek').onclick = () => playback && playback.control('Seek', { position: Math.round(Number($('seekTo').value) * 1000) });
for (const name of ['monitor', 'brand', 'version', 'url', 'minBitrate', 'maxBitrate']) {
  if (query.get(name)) $(name).value = query.get(name);
}
if (query.get('autoplay') === '1') play();
