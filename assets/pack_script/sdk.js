// The pack interface: runs the pack's body with its host object and reports to the host.
// The body is a function body; it gets `pack` and may return a promise: the pack counts
// as mounted when that settles.
(function () {
  'use strict';
  if (window.__bmsPackHost) return;
  var handlers = window.__bmsPackHandlers;
  var session = null;
  var revision = 0;
  var state = {};
  var schemaVersion = null;
  var environment = null;
  var environmentListeners = [];
  var disposeListeners = [];
  var disposed = false;

  function clone(value) { return JSON.parse(JSON.stringify(value === undefined ? null : value)); }
  function textOf(error) {
    if (error && typeof error === 'object' && error.message !== undefined) return String(error.message);
    return error === undefined || error === null ? 'Script error' : String(error);
  }
  function post(message) {
    message.sessionId = session;
    return handlers.callHandler('packHost', message);
  }
  function reportError(error, requestId) {
    if (disposed || session === null) return;
    post({ type: 'error', requestId: requestId === undefined ? null : requestId, message: textOf(error) });
  }

  function call(method, params) {
    var request = { sessionId: session, method: String(method), params: params === undefined ? {} : params };
    return handlers.callHandler('packApi', request).then(function (reply) {
      if (reply && reply.ok === true) return reply.value;
      var failure = reply && reply.error ? reply.error : {};
      var error = new Error(failure.message || 'Host request failed.');
      error.code = failure.code || 'HOST_ERROR';
      throw error;
    });
  }

  function applyTheme(theme) {
    if (!theme || typeof theme !== 'object') return;
    var root = document.documentElement.style;
    var scheme = theme.colorScheme || {};
    root.setProperty('color-scheme', theme.brightness === 'dark' ? 'dark' : 'light');
    if (theme.scaffoldBackgroundColor) root.setProperty('--bms-host-background', theme.scaffoldBackgroundColor);
    if (scheme.onSurface) root.setProperty('--bms-host-foreground', scheme.onSurface);
    Object.keys(scheme).forEach(function (key) { root.setProperty('--bms-color-' + key, scheme[key]); });
    var app = theme.appColors || {};
    Object.keys(app).forEach(function (key) { root.setProperty('--bms-app-' + key, app[key]); });
  }

  var pack = Object.freeze({
    call: call,
    get sessionId() { return session; },
    get environment() { return clone(environment); },
    get revision() { return revision; },
    root: function () { return document.getElementById('bms-pack-root'); },
    getState: function () { return clone(state); },
    setState: function (next) {
      if (!next || typeof next !== 'object' || Array.isArray(next)) throw new TypeError('The state must be an object.');
      state = clone(next);
      revision += 1;
      post({ type: 'dirty', revision: revision });
    },
    scanCode: function () { return call('host.scanCode', {}); },
    onEnvironment: function (listener) { environmentListeners.push(listener); },
    onDispose: function (listener) { disposeListeners.push(listener); },
    reportError: function (error) { reportError(error); }
  });

  window.__bmsPackApplyTheme = applyTheme;
  window.__bmsPackHost = Object.freeze({
    load: function (payload) {
      if (session !== null) return;
      session = String(payload.sessionId);
      state = payload.persistentConfig && typeof payload.persistentConfig === 'object' ? clone(payload.persistentConfig) : {};
      var metadata = payload.metadata || {};
      schemaVersion = Number.isInteger(metadata.stateSchemaVersion) ? metadata.stateSchemaVersion : null;
      environment = payload.environment || null;
      if (environment) applyTheme(environment.theme);
      window.addEventListener('error', function (event) { reportError(event.error || event.message); });
      window.addEventListener('unhandledrejection', function (event) { reportError(event.reason); });
      var body;
      try {
        body = new Function('pack', String(payload.source));
      } catch (error) {
        reportError(error);
        return;
      }
      Promise.resolve()
        .then(function () { return body.call(undefined, pack); })
        .then(function () { post({ type: 'ready', revision: revision }); }, function (error) { reportError(error); });
    },
    updateEnvironment: function (sessionId, next) {
      if (sessionId !== session) return;
      environment = next;
      environmentListeners.forEach(function (listener) {
        try { listener(clone(next)); } catch (error) { reportError(error); }
      });
    },
    exportState: function (requestId) {
      try {
        post({ type: 'export', requestId: requestId, revision: revision, state: clone(state), stateSchemaVersion: schemaVersion });
      } catch (error) {
        reportError(error, requestId);
      }
    },
    dispose: function () {
      if (disposed) return;
      disposeListeners.forEach(function (listener) { try { listener(); } catch (error) { } });
      disposed = true;
    }
  });
})();
