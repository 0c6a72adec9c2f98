// BMS_PACK_V1
// META_B64:eyJwYWNrYWdlSWQiOiJleGFtcGxlLmVuZE9mTGluZSIsInBhY2thZ2VWZXJzaW9uIjoiMS4wLjAiLCJkaXNwbGF5TmFtZSI6IkV4YW1wbGU6IGVuZC1vZi1saW5lIGNoZWNrIiwic2RrTWFqb3IiOjEsInN0YXRlU2NoZW1hVmVyc2lvbiI6MSwic3VwcG9ydGVkTW9kZWxzIjpbXSwicmVxdWVzdGVkQ2FwYWJpbGl0aWVzIjpbImJtcy5jb25uZWN0IiwiYm1zLnJlYWQiLCJjb21tdW5pY2F0aW9uIiwicmVjb3Jkcy5sb2NhbCIsImhvc3QudWkiXX0=
// STATE_B64:eyJsaW1pdHMiOnsibWluQ2VsbE12IjozMDAwLCJtYXhDZWxsTXYiOjQyMDAsIm1heERlbHRhTXYiOjEwMCwibWluU29jUGVyY2VudCI6MjB9fQ==
// BMS_PACK_BODY
// Example pack: a short end-of-line check of one BMS.
//
// A pack is the body of a function that gets `pack`, the host object:
//   pack.root()            the element the pack draws into
//   pack.getState()        a copy of the pack's saved configuration
//   pack.setState(state)   replaces it; "Save script pack" writes it into the file
//   pack.call(method, p)   asks the host; resolves with the value or rejects with
//                          an error that has `code` and `message`
//   pack.environment       locale, theme and viewport of the application (host.ui)
// Each host method needs its capability in requestedCapabilities; this pack uses
// bms.connect (connection and scan), bms.read (live data, identity, battery
// information), communication (the interface list), records.local (run records)
// and host.ui (the environment).

var zh = ((pack.environment || {}).locale || '').indexOf('zh') === 0;
function t(english, chinese) { return zh ? chinese : english; }

var state = pack.getState();
var limits = state.limits || { minCellMv: 3000, maxCellMv: 4200, maxDeltaMv: 100, minSocPercent: 20 };

// --- the page ------------------------------------------------------------------------
var root = pack.root();
root.innerHTML = '';
var style = document.createElement('style');
style.textContent = [
  '.card { border: 1px solid var(--bms-color-outline, #c3c7cf); border-radius: 12px; padding: 12px 16px; margin: 0 0 12px; }',
  '.card h3 { margin: 0 0 8px; font-size: 15px; }',
  '.row { display: flex; flex-wrap: wrap; gap: 8px 16px; align-items: center; }',
  '.value { min-width: 120px; }',
  '.value b { display: block; font-size: 20px; }',
  '.stale .value b, .stale#bms-identity, .stale#bms-battery, .stale#bms-check-result { opacity: 0.45; }',
  '.muted { color: var(--bms-app-muted, #73777f); font-size: 13px; }',
  '.pass { color: var(--bms-app-success, #1e8e3e); font-weight: 600; }',
  '.fail { color: var(--bms-color-error, #ba1a1a); font-weight: 600; }',
  // The interface font draws its check mark as a root sign: the marks take a symbol font.
  '.mark { font-family: "Segoe UI Symbol", "DejaVu Sans", "Noto Sans Symbols 2", "Apple Symbols", sans-serif; }',
  'button { font: inherit; padding: 6px 14px; border-radius: 10px; border: 1px solid var(--bms-color-outline, #c3c7cf);',
  '  background: var(--bms-color-primary, #3a5ba9); color: var(--bms-color-onPrimary, #fff); cursor: pointer; }',
  'button:disabled { opacity: 0.5; cursor: default; }',
  'input, select { font: inherit; width: 90px; padding: 4px 6px; border-radius: 8px;',
  '  border: 1px solid var(--bms-color-outline, #c3c7cf); background: transparent; color: inherit; }',
  'label { display: inline-flex; gap: 6px; align-items: center; }',
  'ul { margin: 6px 0 0; padding-left: 18px; }',
  '#bms-check-result { margin-top: 8px; }'
].join('\n');
root.appendChild(style);

function element(tag, attributes, children) {
  var node = document.createElement(tag);
  Object.keys(attributes || {}).forEach(function (key) {
    if (key === 'text') node.textContent = attributes[key];
    else node.setAttribute(key, attributes[key]);
  });
  (children || []).forEach(function (child) { node.appendChild(child); });
  return node;
}
function card(title, children) { return element('div', { class: 'card' }, [element('h3', { text: title })].concat(children)); }

// Connection: the BMS the application is connected to, or one found by a scan.
var connectionText = element('span', { id: 'bms-connection', text: t('Looking for the BMS...', '正在查找 BMS...') });
var interfaceChoice = element('select', { id: 'bms-interface' });
var scanButton = element('button', { id: 'bms-scan', text: t('Scan', '扫描') });
var deviceList = element('div', { class: 'row', id: 'bms-devices' });
root.appendChild(card(t('Connection', '连接'), [element('div', { class: 'row' }, [connectionText, interfaceChoice, scanButton]), deviceList]));

// Live values from bms.readSnapshot, read one after the other while the page runs.
var valueText = {};
var liveRow = element('div', { class: 'row' });
[['voltage', t('Pack voltage', '总电压')], ['current', t('Current', '电流')], ['soc', 'SOC'],
 ['cells', t('Cell min / max', '单体最低 / 最高')], ['temperature', t('Temperature', '温度')]].forEach(function (entry) {
  valueText[entry[0]] = element('b', { id: 'bms-live-' + entry[0], text: '--' });
  liveRow.appendChild(element('div', { class: 'value' }, [element('span', { class: 'muted', text: entry[1] }), valueText[entry[0]]]));
});
var liveTime = element('div', { class: 'muted', id: 'bms-live-time' });
root.appendChild(card(t('Live values', '实时数据'), [liveRow, liveTime]));

// The identity and battery information of the BMS connected now: read again after every
// reconnect and whenever the live values come from another serial. Each has its own line,
// so that a BMS without battery information still shows who it is.
var identityText = element('div', { id: 'bms-identity', class: 'muted', text: '--' });
var batteryText = element('div', { id: 'bms-battery', class: 'muted', text: '--' });
root.appendChild(card(t('Identity and battery', '身份与电池信息'), [identityText, batteryText]));

// The check and its limits: the limits are the pack's configuration, saved with it.
var inputs = {};
var limitRow = element('div', { class: 'row' });
[['minCellMv', t('Min cell mV', '单体最低 mV')], ['maxCellMv', t('Max cell mV', '单体最高 mV')],
 ['maxDeltaMv', t('Max delta mV', '最大压差 mV')], ['minSocPercent', t('Min SOC %', '最低 SOC %')]].forEach(function (entry) {
  var input = element('input', { id: 'bms-limit-' + entry[0], type: 'number', value: String(limits[entry[0]]) });
  input.addEventListener('change', function () {
    var value = Number(input.value);
    if (!Number.isFinite(value)) { input.value = String(limits[entry[0]]); return; }
    limits[entry[0]] = value;
    state.limits = limits;
    pack.setState(state);
  });
  inputs[entry[0]] = input;
  limitRow.appendChild(element('label', {}, [element('span', { text: entry[1] }), input]));
});
var runButton = element('button', { id: 'bms-run-check', text: t('Run check', '运行检测') });
var result = element('div', { id: 'bms-check-result' });
root.appendChild(card(t('Pass/fail check', '合格检测'), [limitRow, element('div', { style: 'margin-top: 10px' }, [runButton]), result]));

// --- talking to the host ----------------------------------------------------------------
// What the pack says of a failed call, in the user's language: the host's own message is
// English and meant for developers, so it is kept for the element's tooltip only.
var said = {
  NOT_CONNECTED: ['Not connected', '未连接'],
  CONNECTION_CHANGED: ['The connection changed', '连接已改变'],
  TIMEOUT: ['The BMS did not answer in time', 'BMS 未及时应答'],
  CONSENT_REQUIRED: ['Consent is required first', '需要先同意授权'],
  PERMISSION_DENIED: ['Not allowed for this account', '当前账户无此权限'],
  CANCELLED: ['Cancelled', '已取消']
};
function say(node, error, otherwise) {
  var known = error && said[error.code];
  node.textContent = known ? t(known[0], known[1]) : otherwise;
  node.title = (error && error.code ? error.code + ': ' : '') + (error && error.message ? error.message : String(error));
}
function marked(node, stale) { node.classList.toggle('stale', stale); node.title = ''; }
function fixed(value, digits, unit) { return typeof value === 'number' ? value.toFixed(digits) + ' ' + unit : '--'; }

var connection = null;
var identity = null;   // what bms.readIdentity answered for the BMS connected now
var battery = null;    // { serial, info } of the last battery information read
var snapshot = null;   // the values shown
var live = false;      // whether they are live: false from a failed read to the next good one
var identityReading = null; // the serial an identity read runs for
var batteryReading = false;
var stopped = false;
pack.onDispose(function () { stopped = true; });

function showConnection(next) {
  connection = next;
  var device = next && next.device;
  if (next && next.connected && device) {
    connectionText.textContent = t('Connected: ', '已连接：') + (device.name || device.deviceId) + ' (' + next.interface + ')';
  } else if (next && next.connecting) {
    connectionText.textContent = t('Connecting...', '正在连接...');
  } else {
    connectionText.textContent = t('No BMS connected. Choose an interface and scan.', '未连接 BMS。请选择接口并扫描。');
  }
  deviceList.innerHTML = '';
  if (next && !next.connected) {
    (next.devices || []).forEach(function (entry) {
      var button = element('button', { text: t('Connect ', '连接 ') + (entry.name || entry.deviceId) });
      button.addEventListener('click', function () {
        pack.call('bms.connect', { deviceId: entry.deviceId, timeoutMs: 20000 }).then(showConnection, function (error) {
          say(connectionText, error, t('Could not connect', '连接失败'));
        });
      });
      deviceList.appendChild(button);
    });
  }
}

function refreshConnection() {
  return pack.call('bms.getConnection', {}).then(showConnection, function (error) {
    say(connectionText, error, t('The connection could not be read', '无法读取连接状态'));
  });
}

scanButton.addEventListener('click', function () {
  pack.call('bms.scan', { interface: interfaceChoice.value, timeoutMs: 10000 }).then(function (next) {
    showConnection(next);
    // The scan goes on in the background; the list fills in as devices answer.
    setTimeout(refreshConnection, 3000);
  }, function (error) { say(connectionText, error, t('The scan could not start', '无法开始扫描')); });
});

function showIdentity() {
  marked(identityText, false);
  identityText.textContent = identity ? t('Serial: ', '序列号：') + identity.serial : '--';
  var info = battery && identity && battery.serial === identity.serial ? battery.info : null;
  if (!info) {
    // Another BMS's information is not shown; a read under way or its failure tells itself.
    if (!batteryReading && battery) { marked(batteryText, false); batteryText.textContent = '--'; }
    return;
  }
  marked(batteryText, false);
  batteryText.textContent = [
    t('BMS model: ', 'BMS 型号：') + (info.bmsModel || '--'),
    t('Battery model: ', '电池型号：') + (info.batteryModel || '--'),
    t('Manufacturer: ', '制造商：') + (info.manufacturer || '--'),
    t('Production: ', '生产日期：') + (info.productionTime || '--')
  ].join('   |   ');
}

// The battery information of the identity just read, on its own: its failure shows in its
// own line and holds nothing else back.
function readBattery(serial) {
  if (batteryReading) return;
  batteryReading = true;
  marked(batteryText, false);
  batteryText.textContent = t('Reading battery information...', '正在读取电池信息...');
  pack.call('bms.readBatteryInfo', {}).then(function (info) {
    battery = { serial: serial, info: info };
    showIdentity();
  }, function (error) {
    say(batteryText, error, t('could not be read', '无法读取'));
    batteryText.textContent = t('Battery information: ', '电池信息：') + batteryText.textContent;
  }).then(function () { batteryReading = false; });
}

// The identity of the BMS whose values came with this serial.
function readIdentity(serial) {
  if (identityReading === serial) return;
  identityReading = serial;
  pack.call('bms.readIdentity', {}).then(function (read) {
    identity = read;
    showIdentity();
    if (!battery || battery.serial !== read.serial) readBattery(read.serial);
  }, function (error) {
    identity = null;
    marked(identityText, false);
    say(identityText, error, t('The identity could not be read', '无法读取身份信息'));
  }).then(function () { identityReading = null; });
}

function showSnapshot(next) {
  snapshot = next;
  live = true;
  liveRow.classList.remove('stale');
  // A refusal for want of live values is over; a verdict stays, no longer dimmed.
  if (document.getElementById('bms-check-refused')) result.innerHTML = '';
  marked(result, false);
  valueText.voltage.textContent = fixed(next.voltageV, 2, 'V');
  valueText.current.textContent = fixed(next.currentA, 2, 'A');
  valueText.soc.textContent = next.socPercent + ' %';
  valueText.cells.textContent = next.cellMinMv === null ? '--' : next.cellMinMv + ' / ' + next.cellMaxMv + ' mV';
  valueText.temperature.textContent = next.temperaturesC.length ? fixed(Math.max.apply(null, next.temperaturesC), 1, '°C') : '--';
  liveTime.title = '';
  liveTime.textContent = t('Read at ', '读取时间 ') + new Date(next.timestamp).toLocaleTimeString() + ' · ' + next.serial;
}

// The values shown are no longer live: dimmed, with why and from when, as the application
// marks its own, and so are the identity, the battery information and the last verdict,
// which were of those values. The identity goes with the connection: it is read again
// once values come.
function showNotLive(error) {
  live = false;
  identity = null;
  say(liveTime, error, t('Live values could not be read', '无法读取实时数据'));
  if (!snapshot) return;
  [liveRow, identityText, batteryText].forEach(function (node) { node.classList.add('stale'); });
  if (!document.getElementById('bms-check-refused')) result.classList.add('stale');
  var when = new Date(snapshot.timestamp).toLocaleTimeString();
  liveTime.textContent += ' — ' + t('The values shown are from ' + when, '显示的是 ' + when + ' 的数值');
}

// One snapshot after the other: each call waits for the next live-data sample.
function poll() {
  if (stopped) return;
  pack.call('bms.readSnapshot', { timeoutMs: 10000 }).then(function (next) {
    var wasLive = live;
    showSnapshot(next);
    // Back after a failed read, or the card still shows another connection: the card follows.
    if (!wasLive || !connection || !connection.connected || (connection.device || {}).deviceId !== next.deviceId)
      refreshConnection();
    // A failed read is tried again with the next values; another serial is another BMS.
    if (!identity || identity.serial !== next.serial) readIdentity(next.serial);
  }).catch(function (error) {
    showNotLive(error);
    if (error.code === 'NOT_CONNECTED' || error.code === 'CONSENT_REQUIRED') return refreshConnection();
  }).then(function () { setTimeout(poll, 1000); });
}

// --- the check, kept as a run record with a small report file ---------------------------
function check(next) {
  var checks = [
    { name: t('Lowest cell', '单体最低电压'), value: next.cellMinMv, unit: 'mV', ok: next.cellMinMv !== null && next.cellMinMv >= limits.minCellMv },
    { name: t('Highest cell', '单体最高电压'), value: next.cellMaxMv, unit: 'mV', ok: next.cellMaxMv !== null && next.cellMaxMv <= limits.maxCellMv },
    { name: t('Cell delta', '单体压差'), value: next.cellDeltaMv, unit: 'mV', ok: next.cellDeltaMv !== null && next.cellDeltaMv <= limits.maxDeltaMv },
    { name: 'SOC', value: next.socPercent, unit: '%', ok: next.socPercent >= limits.minSocPercent }
  ];
  return { passed: checks.every(function (c) { return c.ok; }), checks: checks };
}

function base64Of(text) {
  var bytes = new TextEncoder().encode(text);
  var binary = '';
  for (var i = 0; i < bytes.length; i++) binary += String.fromCharCode(bytes[i]);
  return { base64: btoa(binary), length: bytes.length };
}

// The record and its report name the serial of the values checked, which is the BMS they
// came from; the identity and battery information go with it only when they are that BMS's.
function saveRun(checked, startedAt, outcome) {
  var finishedAt = new Date().toISOString();
  var status = outcome.passed ? 'passed' : 'failed';
  var serial = checked.serial;
  var run = {
    runId: serial + '-' + Date.now(),
    summary: { status: status, startedAt: startedAt, finishedAt: finishedAt, serialNumber: serial },
    config: limits,
    data: { snapshot: checked, identity: identity && identity.serial === serial ? identity : null,
            battery: battery && battery.serial === serial ? battery.info : null, checks: outcome.checks },
    schemaVersion: 1,
    reportExpected: true
  };
  return pack.call('records.save', run).then(function (saved) {
    var lines = ['End-of-line check', 'Serial: ' + serial, 'Result: ' + status, 'Finished: ' + finishedAt, ''];
    outcome.checks.forEach(function (c) { lines.push((c.ok ? 'PASS ' : 'FAIL ') + c.name + ': ' + c.value + ' ' + c.unit); });
    var report = base64Of(lines.join('\n') + '\n');
    return pack.call('records.beginFile', { recordId: saved.recordId, fileKey: 'report', fileName: 'report.txt',
                                            mimeType: 'text/plain', byteLength: report.length })
      .then(function (file) {
        return pack.call('records.writeChunk', { transferId: file.transferId, offset: 0, base64: report.base64 })
          .then(function () { return pack.call('records.finishFile', { transferId: file.transferId }); });
      })
      .then(function () { return saved.recordId; });
  });
}

// A refusal is said now, so it is never dimmed.
function refuse(text, error) {
  result.innerHTML = '';
  marked(result, false);
  var refusal = element('span', { id: 'bms-check-refused', class: 'fail', text: text });
  if (error) say(refusal, error, text);
  result.appendChild(refusal);
}

// Checks only live values: shown as live, and the BMS they came from still connected now.
function runCheck() {
  if (!snapshot) { refuse(t('Waiting for live data...', '等待实时数据...')); return Promise.resolve(); }
  if (!live) { refuse(t('Not connected', '未连接')); return Promise.resolve(); }
  var checked = snapshot;
  return pack.call('bms.getConnection', {}).then(function (now) {
    if (!live || !now.connected || (now.device || {}).deviceId !== checked.deviceId) { refuse(t('Not connected', '未连接')); return; }
    var startedAt = new Date().toISOString();
    var outcome = check(checked);
    result.innerHTML = '';
    marked(result, false);
    var verdict = element('span', { id: 'bms-check-verdict', class: outcome.passed ? 'pass' : 'fail',
                                    text: outcome.passed ? t('PASS', '合格') : t('FAIL', '不合格') });
    var list = element('ul');
    outcome.checks.forEach(function (c) {
      var mark = element('span', { class: 'mark', text: c.ok ? '✓' : '✗' });
      list.appendChild(element('li', {}, [mark, document.createTextNode(' ' + c.name + ': ' + c.value + ' ' + c.unit)]));
    });
    var saved = element('div', { class: 'muted', id: 'bms-run-saved', text: t('Saving the run...', '正在保存运行记录...') });
    result.appendChild(verdict);
    result.appendChild(list);
    result.appendChild(saved);
    // The run is kept as its record, not in the pack's configuration: a run changes
    // nothing the user would save.
    return saveRun(checked, startedAt, outcome).then(function (recordId) {
      saved.textContent = t('Run record saved: ', '运行记录已保存：') + recordId.slice(0, 12);
    }, function (error) {
      say(saved, error, t('The run record could not be saved', '运行记录保存失败'));
    });
  }, function (error) { refuse(t('The check could not start', '无法开始检测'), error); });
}

runButton.addEventListener('click', function () {
  runButton.disabled = true;
  runCheck().then(function () { runButton.disabled = false; });
});

// --- start ------------------------------------------------------------------------------
return pack.call('communication.listInterfaces', {}).then(function (interfaces) {
  interfaces.forEach(function (entry) { interfaceChoice.appendChild(element('option', { value: entry.id, text: entry.id })); });
  return pack.call('bms.getConnection', {});
}).then(function (next) {
  showConnection(next);
  if (next.interface) interfaceChoice.value = next.interface;
  poll();
});
