// The projector view: the last sample in big digits, in the elements
// #ph, #mv and #celsius (pH to 0.01, mV to 1, °C to 0.1), its time, and a
// plain mark when a value is missing, no reading has come for a while or
// the server cannot be reached.

export const NO_VALUE = '—';

export function formatValue(value, digits) {
  return value === null || value === undefined ? NO_VALUE : value.toFixed(digits);
}

const CHANNELS = [['ph', 2], ['mv', 0], ['celsius', 1]];

export function createProjector(doc) {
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
      for (const [id, digits] of CHANNELS)
        doc.getElementById(id).textContent = formatValue(sample[id], digits);
      doc.getElementById('reading-time').textContent =
        'reading of ' + sample.time + ' (sample ' + sample.seq + ')';
      setMark(mark, sample.status === 'ok' ? '' :
        sample.status === 'no value' ? 'no value: the meter gave no reading (is the line connected?)'
                                     : 'a channel gave no value');
    },
    connected(yes) {
      setMark(connection, yes ? '' : 'no connection to the server: trying again');
      if (!yes) for (const [id] of CHANNELS) doc.getElementById(id).textContent = NO_VALUE;
    },
  };
}
