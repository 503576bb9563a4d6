// What the pages follow on the server: a snapshot (the live view's session
// from /api/session, the class from /api/class), then one server-sent event
// a change after it (/api/events, /api/class/events). EventSource
// reconnects by itself with Last-Event-ID, and the server sends what was
// missed.

export async function fetchJson(path) {
  const response = await fetch(path, { cache: 'no-store' });
  if (!response.ok) throw new Error(path + ': ' + response.status);
  return response.json();
}

// The snapshot at SNAPSHOT, then the events of EVENTS after the one the
// snapshot ends with (lastOf); while the server does not answer, the
// snapshot is asked again every two seconds.
function follow(snapshot, events, lastOf, { onSnapshot, onEvent, onConnection }) {
  const start = async () => {
    let last;
    try {
      const answer = await fetchJson(snapshot);
      onSnapshot(answer);
      last = lastOf(answer);
    } catch (error) {
      onConnection(false);
      setTimeout(start, 2000);
      return;
    }
    const source = new EventSource(events + '?after=' + last);
    source.onopen = () => onConnection(true);
    source.onerror = () => onConnection(false);
    source.onmessage = (event) => onEvent(JSON.parse(event.data));
  };
  start();
}

// The live view's session. handlers: onSession(session), onSample(sample),
// onConnection(connected).
export function followSession(handlers) {
  let last = 0;
  const lastOf = (session) => {
    const samples = session.samples;
    last = samples.length ? samples[samples.length - 1].seq : 0;
    return last;
  };
  follow('/api/session', '/api/events', lastOf, {
    onSnapshot: handlers.onSession,
    onEvent(sample) {
      if (sample.seq <= last) {
        // A server started anew numbers from 1 again: a new session.
        if (sample.seq === 1 && last > 1) location.reload();
        return;
      }
      last = sample.seq;
      handlers.onSample(sample);
    },
    onConnection: handlers.onConnection,
  });
}

// The class (serve --class). handlers: onClass(all), onChange(change),
// onConnection(connected) and onLeftOut(count, most), the last two
// optional. A viewer whose place in the server's changes is gone (it was
// away while more changes came than the server keeps) loads the page anew,
// so that it shows nothing older than the class.
export function followClass(handlers) {
  const leftOut = handlers.onLeftOut || (() => {});
  let most = 0;
  follow('/api/class', '/api/class/events', (all) => all.last, {
    onSnapshot(all) {
      most = all.max_benches;
      handlers.onClass(all);
      leftOut(all.left_out, most);
    },
    onEvent(change) {
      if (change.reload) return location.reload();
      if (change.left_out !== undefined) return leftOut(change.left_out, most);
      handlers.onChange(change);
    },
    onConnection: handlers.onConnection || (() => {}),
  });
}
