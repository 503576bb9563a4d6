// The projector view: the last sample in big digits, in the elements
// #ph, #mv and #celsius (pH to 0.01, mV to 1, °C to 0.1), its time, and a
// plain mark when a value is missing, no reading has come for a while or
// the server cannot be reached. The live view and a bench of the class
// show their digits alike, from the one markup placeReadings() builds.

export const NO_VALUE = '—';

export function formatValue(value, digits) {
  return value === null || value === undefined ? NO_VALUE : value.toFixed(digits);
}

// id, digits after the point, unit; pH first, the largest.
const CHANNELS = [['ph', 2, 'pH'], ['mv', 0, 'mV'], ['celsius', 1, '°C']];

// The three readings and the line of their time, at the head of
// #projector: pH large, mV and °C beside it.
export function placeReadings(doc) {
  const reading = ([id, , unit], className) => {
    const box = doc.createElement('div');
    box.className = className;
    const value = doc.createElement('span');
    value.className = 'value';
    value.id = id;
    value.textContent = NO_VALUE;
    const units = doc.createElement('span');
    units.className = 'unit';
    units.textContent = unit;
    box.append(value, units);
    return box;
  };
  const side = doc.createElement('div');
  side.className = 'side';
  side.append(...CHANNELS.slice(1).map((channel) => reading(channel, 'reading')));
  const time = doc.createElement('p');
  time.id = 'reading-time';
  time.className = 'time';
  time.textContent = 'no reading yet';
  const readings = doc.createElement('div');
  readings.className = 'readings';
  readings.append(reading(CHANNELS[0], 'reading main'), side);
  doc.getElementById('projector').prepend(readings, time);
}

// A moment as the clock of the room shows it: the viewer's local time,
// in the viewer's own way of writing it (the stamp itself is in UTC).
const CLOCK = new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit', second: '2-digit' });
export function localTime(stamp) {
  const at = new Date(stamp);
  return isNaN(at) ? stamp : CLOCK.format(at);
}

// A sample's digits and the line of its time.
export function showReading(doc, sample) {
  for (const [id, digits] of CHANNELS)
    doc.getElementById(id).textContent = formatValue(sample[id], digits);
  doc.getElementById('reading-time').textContent =
    'reading at ' + localTime(sample.time) + ' (sample ' + sample.seq + ')';
}

export function createProjector(doc) {
  placeReadings(doc);
  // serve --calibrated: the pH from the calibration in use, beside the
  // meter's, under mV and °C; hidden while it has no value.
  const calibrated = doc.createElement('div');
  calibrated.className = 'reading';
  calibrated.hidden = true;
  const value = doc.createElement('span');
  value.className = 'value';
  value.id = 'calibrated-ph';
  const unit = doc.createElement('span');
  unit.className = 'unit';
  unit.textContent = 'pH calibrated';
  calibrated.append(value, unit);
  doc.querySelector('#projector .side').append(calibrated);
  // During a titration the volume added, as large as the pH, under it.
  const readout = doc.getElementById('titration-readout');
  if (readout) doc.querySelector('#projector .readings').after(readout);
  const mark = doc.getElementById('reading-mark');
  const connection = doc.getElementById('connection');
  let lastArrival = 0;
  let interval = 1;

  const setMark = (element, text) => {
    element.textContent = text;
    element.hidden = text === '';
  };

  // No reading for three intervals and a few seconds: the line is gone,
  // or serve stopped sampling.
  setInterval(() => {
    if (lastArrival && Date.now() - lastArrival > (3 * interval + 3) * 1000)
      setMark(mark, 'no new reading from the meter since the time above');
  }, 1000);

  return {
    setInterval(seconds) { interval = seconds > 0 ? seconds : 1; },
    show(sample) {
      lastArrival = Date.now();
      showReading(doc, sample);
      calibrated.hidden = sample.calibrated_ph === null || sample.calibrated_ph === undefined;
      value.textContent = formatValue(sample.calibrated_ph, 2);
      setMark(mark, sample.status === 'ok' ? '' :
        sample.status === 'no value' ? 'meter not answering: no reading gave a value (is the line connected?)'
                                     : 'a channel gave no value');
    },
    connected(yes) {
      setMark(connection, yes ? '' : 'no connection to the server: trying again');
      if (!yes) for (const [id] of CHANNELS) doc.getElementById(id).textContent = NO_VALUE;
      if (!yes) value.textContent = NO_VALUE;
    },
  };
}
