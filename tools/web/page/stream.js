// The session from the server: everything so far from /api/session, then
// one server-sent event a sample from /api/events. EventSource reconnects
// by itself with Last-Event-ID, and the server sends what was missed.

export async function fetchJson(path) {
  const response = await fetch(path, { cache: 'no-store' });
  if (!response.ok) throw new Error(path + ': ' + response.status);
  return response.json();
}

// handlers: onSession(session), onSample(sample), onConnection(connected).
export function followSession(handlers) {
  let last = 0;
  const start = async () => {
    try {
      const session = await fetchJson('/api/session');
      handlers.onSession(session);
      const samples = session.samples;
      last = samples.length ? samples[samples.length - 1].seq : 0;
    } catch (error) {
      handlers.onConnection(false);
      setTimeout(start, 2000);
      return;
    }
    const source = new EventSource('/api/events?after=' + last);
    source.onopen = () => handlers.onConnection(true);
    source.onerror = () => handlers.onConnection(false);
    source.onmessage = (event) => {
      const sample = JSON.parse(event.data);
      if (sample.seq <= last) {
        // A server started anew numbers from 1 again: a new session.
        if (sample.seq === 1 && last > 1) location.reload();
        return;
      }
      last = sample.seq;
      handlers.onSample(sample);
    };
  };
  start();
}
