// The live view: the projector digits, the curve, the titration and the
// downloads, fed by one stream of the session's samples. The control
// token comes once in the address serve printed (?token=); it is kept for
// this tab only and taken out of the address bar, which the class sees.
import { followSession, fetchJson } from './stream.js';
import { createProjector } from './projector.js';
import { createCurve } from './curve.js';
import { createTitrationView } from './titration.js';
import { connectDownloads } from './downloads.js';
import { offerViewerAddress, offerContrast } from './viewer_address.js';

function controlToken() {
  const params = new URLSearchParams(location.search);
  if (params.has('token')) {
    sessionStorage.setItem('vantrel-token', params.get('token'));
    history.replaceState(null, '', location.pathname);
  }
  return sessionStorage.getItem('vantrel-token') || '';
}

const projector = createProjector(document);
const curve = createCurve(document.getElementById('curve'));
const titration = createTitrationView(document, controlToken());
connectDownloads(document, curve);
offerViewerAddress(document);
offerContrast(document);

let stateVersion = -1;
let hadTitration = false;
function applyState(state) {
  stateVersion = state.state;
  titration.show(state);
  curve.setTitration(state.titration);
  const has = state.titration !== null;
  document.getElementById('show-volume').disabled = !has;
  if (has && !hadTitration) showMode('volume');
  hadTitration = has;
}
const refreshState = () => fetchJson('/api/state').then(applyState).catch(() => {});
titration.whenChanged(refreshState);

function showMode(mode) {
  curve.show(mode);
  document.getElementById('chart-title').textContent =
    mode === 'volume' ? 'pH against volume, with dpH/dV' : 'pH against time';
}
document.getElementById('show-time').addEventListener('click', () => showMode('time'));
document.getElementById('show-volume').addEventListener('click', () => showMode('volume'));

followSession({
  onSession(session) {
    projector.setInterval(session.interval);
    for (const sample of session.samples) curve.addSample(sample);
    if (session.samples.length) projector.show(session.samples[session.samples.length - 1]);
    applyState(session);
  },
  onSample(sample) {
    projector.show(sample);
    curve.addSample(sample);
    if (sample.state !== stateVersion) refreshState();
  },
  onConnection: (yes) => projector.connected(yes),
});

// For a user's own scripts and tests: the parts of this page.
window.vantrelView = { curve, projector, titration };
