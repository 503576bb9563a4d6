// A bench's published titration on the class view's pages (its tile, its
// own page): whether its curve against the volume is the one to show, the
// curve's data, and the words of the points found.
import { formatValue } from './projector.js';

// Shown while it runs, and once finished until the bench's samples go on
// past its last reading (a run after it).
export function titrationShown(t, lastSampleTime) {
  if (!t) return false;
  if (t.state === 'running') return true;
  return lastSampleTime === null || Date.parse(lastSampleTime) <= Date.parse(t.time);
}

// As the curve takes a titration of the live page's.
export function curveTitration(t) {
  return { points: t.points, derivative: [],
           analysis: { summary: { equivalence_ml: t.equivalence_ml, equivalence_ph: t.equivalence_ph } } };
}

export function pointWords(t) {
  const found = t.equivalence_ml.map((ml, i) => `${formatValue(ml, 2)} mL (pH ${formatValue(t.equivalence_ph[i], 2)})`);
  if (!found.length) return 'no equivalence point yet';
  return (found.length === 1 ? 'equivalence point at ' : 'equivalence points at ') + found.join(', ');
}
