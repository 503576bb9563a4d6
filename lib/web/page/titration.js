// The titration on the page: its result for every viewer (the equivalence
// points as the server's analysis finds them, the summary when it ends),
// and for the teacher, who holds the control token, the controls: start
// by hand or at a rate, the burette's total (Enter records it), stop, and
// the session's name and note. Everything a user typed is shown as text.

import { formatValue } from './projector.js';

// Point I of the analysis' summary: the best estimate as analyze gives it,
// with its method's uncertainty; the volume as the analysis gives it (mL
// to 0.001), not rounded once more, the uncertainty rounded up to that
// digit, so that none reads as 0. The list and the readout say it alike.
function pointWords(summary, i, count) {
  const ph = summary.equivalence_ph[i];
  const sd = summary.methods[summary.method].uncertainty_ml[i];
  return 'Equivalence point' + (count > 1 ? ' ' + (i + 1) : '') + ': ' + summary.equivalence_ml[i].toFixed(3) +
    (sd === null ? '' : ' ± ' + (Math.max(Math.ceil(sd * 1000 - 1e-6), 1) / 1000).toFixed(3)) + ' mL' +
    (ph === null ? '' : ' at pH ' + ph.toFixed(2)) + ' (' + summary.method + ')';
}

export function createTitrationView(doc, token) {
  const $ = (id) => doc.getElementById(id);
  const say = (text) => { $('control-message').textContent = text; };

  async function call(path, fields) {
    const response = await fetch(path, {
      method: 'POST',
      headers: { Authorization: 'Bearer ' + token },
      body: new URLSearchParams(fields),
    });
    const answer = await response.json().catch(() => ({}));
    if (!response.ok) throw new Error(answer.error || ('the server answered ' + response.status));
    return answer;
  }
  const attempt = (promise, done) => promise.then((a) => { say(''); if (done) done(a); })
    .catch((error) => say(error.message));

  let onChange = () => {};
  if (token) {
    $('controls').hidden = false;
    $('start').addEventListener('click', () => {
      const mode = doc.querySelector('input[name=mode]:checked').value;
      const fields = { mode };
      if (mode === 'rate') fields.rate = $('rate').value;
      for (const [id, name] of [['sample-ml', 'sample_ml'], ['titrant-molar', 'titrant_molar']])
        if ($(id).value !== '') fields[name] = $(id).value;
      attempt(call('/api/titration/start', fields), () => onChange());
    });
    $('stop').addEventListener('click', () => attempt(call('/api/titration/stop', {}), () => onChange()));
    $('volume-form').addEventListener('submit', (event) => {
      event.preventDefault();
      // The text as typed: the server takes it by the rule of titrate's
      // prompt (3,5 is 3.5) and its refusal is shown beside the box.
      const typed = $('burette').value;
      call('/api/titration/volume', { ml: typed }).then(() => {
        $('burette-refusal').textContent = '';
        say('recorded at ' + typed + ' mL: the next reading');
        onChange();
      }).catch((error) => { $('burette-refusal').textContent = error.message; });
    });
    $('label-form').addEventListener('submit', (event) => {
      event.preventDefault();
      attempt(call('/api/label', { name: $('session-name').value, note: $('session-note').value }),
              () => onChange());
    });
  }

  return {
    whenChanged(handler) { onChange = handler; },
    // state as /api/state gives it.
    show(state) {
      $('label-name').textContent = state.name || 'Live view';
      $('label-note').textContent = state.note;
      const t = state.titration;
      const running = Boolean(t && t.running);
      $('start').disabled = running;
      $('stop').disabled = !running;
      $('volume-form').hidden = !(running && t.mode === 'hand');
      $('titration-csv').hidden = !t;
      // The volume added so far and the last point found, beside the pH.
      $('titration-readout').hidden = !t;
      const last = t && t.points.length ? t.points[t.points.length - 1][0] : null;
      $('volume').textContent = formatValue(last, 2);
      const summary = t && t.analysis ? t.analysis.summary : null;
      const count = summary ? summary.equivalence_ml.length : 0;
      const found = summary ? summary.equivalence_ml.flatMap((ml, i) => (ml === null ? [] : [i])) : [];
      // Once it ends the summary under the chart says each point, in its
      // own digits: the readout sends the class there, not to a second number.
      $('last-point').textContent = found.length === 0 ? 'no equivalence point yet'
        : running ? pointWords(summary, found[found.length - 1], count)
                  : 'the equivalence points and the concentration: in the summary under the chart';
      // While it runs, the points as they are found; once it ends, the
      // summary says them, and the concentration, once.
      const list = $('equivalences');
      list.replaceChildren();
      if (summary && running) {
        summary.equivalence_ml.forEach((ml, i) => {
          if (ml === null) return;
          const item = doc.createElement('li');
          const half = summary.half_equivalence_ph[i];
          item.textContent = pointWords(summary, i, count) +
            (half === null ? '' : '; pH at half equivalence ' + half.toFixed(2));
          list.append(item);
        });
      }
      const words = $('summary');
      words.hidden = running || !t || !t.analysis;
      words.textContent = !words.hidden ? t.analysis.words : '';
    },
  };
}
