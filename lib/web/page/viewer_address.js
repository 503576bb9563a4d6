// The read-only address of the page for the class, with its QR code for
// students' phones, in #viewer-address, opened and closed by
// #show-address. The address with the control token is never among them:
// serve prints that on its terminal alone.
import { fetchJson } from './stream.js';

export function offerViewerAddress(doc) {
  const button = doc.getElementById('show-address');
  const panel = doc.getElementById('viewer-address');
  fetchJson('/api/viewer').then(({ address }) => {
    if (!address) {
      button.hidden = true;
      return;
    }
    const words = doc.createElement('p');
    words.textContent = 'Open on your own screen or phone (read-only): ';
    const link = doc.createElement('a');
    link.id = 'viewer-url';
    link.href = address;
    link.textContent = address;
    words.append(link);
    const code = doc.createElement('img');
    code.id = 'viewer-qr';
    code.src = '/viewer-qr.svg';
    code.alt = 'QR code of ' + address;
    panel.replaceChildren(words, code);
  }).catch(() => { button.hidden = true; });
  button.addEventListener('click', () => {
    panel.hidden = !panel.hidden;
    button.setAttribute('aria-expanded', String(!panel.hidden));
  });
}

// The high-contrast theme, kept for the next visit of this browser; a
// browser that asks for more contrast has it from the start.
export function offerContrast(doc, onChange = () => {}) {
  const button = doc.getElementById('contrast');
  const stored = localStorage.getItem('vantrel-contrast');
  const set = (on) => {
    doc.documentElement.classList.toggle('contrast', on);
    button.setAttribute('aria-pressed', String(on));
    localStorage.setItem('vantrel-contrast', on ? 'on' : 'off');
    onChange(on);
  };
  set(stored === null ? matchMedia('(prefers-contrast: more)').matches : stored === 'on');
  button.addEventListener('click', () => set(!doc.documentElement.classList.contains('contrast')));
}
