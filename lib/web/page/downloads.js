// The chart as a file: PNG from the canvas on a white ground, and SVG
// drawn from the points as the chart placed them, with its axes.

function save(name, href) {
  const link = document.createElement('a');
  link.href = href;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
}

function escapeXml(text) {
  return String(text).replace(/[<>&"']/g, (c) => ({ '<': '&lt;', '>': '&gt;', '&': '&amp;', '"': '&quot;', "'": '&apos;' })[c]);
}

export function chartPng(chart) {
  const canvas = document.createElement('canvas');
  canvas.width = chart.canvas.width;
  canvas.height = chart.canvas.height;
  const context = canvas.getContext('2d');
  context.fillStyle = '#fff';
  context.fillRect(0, 0, canvas.width, canvas.height);
  context.drawImage(chart.canvas, 0, 0);
  return canvas.toDataURL('image/png');
}

export function chartSvg(chart) {
  const { width, height, chartArea: area } = chart;
  const parts = [`<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}" ` +
    `viewBox="0 0 ${width} ${height}" font-family="sans-serif" font-size="12">`,
    `<rect width="${width}" height="${height}" fill="#fff"/>`,
    `<rect x="${area.left}" y="${area.top}" width="${area.right - area.left}" ` +
    `height="${area.bottom - area.top}" fill="none" stroke="#888"/>`];
  for (const scale of Object.values(chart.scales)) {
    if (!scale.options.display) continue;
    const horizontal = scale.isHorizontal();
    scale.ticks.forEach((tick, i) => {
      const at = scale.getPixelForTick(i);
      const label = escapeXml(tick.label);
      parts.push(horizontal
        ? `<text x="${at}" y="${area.bottom + 16}" text-anchor="middle">${label}</text>`
        : `<text x="${scale.position === 'right' ? area.right + 6 : area.left - 6}" y="${at + 4}" ` +
          `text-anchor="${scale.position === 'right' ? 'start' : 'end'}">${label}</text>`);
    });
    const title = escapeXml(scale.options.title.text);
    parts.push(horizontal
      ? `<text x="${(area.left + area.right) / 2}" y="${height - 4}" text-anchor="middle">${title}</text>`
      : `<text transform="translate(${scale.position === 'right' ? width - 6 : 14} ${(area.top + area.bottom) / 2}) rotate(-90)" text-anchor="middle">${title}</text>`);
  }
  chart.data.datasets.forEach((set, i) => {
    if (!chart.isDatasetVisible(i)) return;
    const points = chart.getDatasetMeta(i).data.filter((p) => !p.skip && isFinite(p.x) && isFinite(p.y));
    const color = escapeXml(set.borderColor);
    if (set.type === 'scatter') {
      for (const p of points)
        parts.push(`<path d="M${p.x - 9} ${p.y - 9}L${p.x + 9} ${p.y + 9}M${p.x - 9} ${p.y + 9}L${p.x + 9} ${p.y - 9}" ` +
          `stroke="${color}" stroke-width="3"/>`);
    } else if (points.length) {
      parts.push(`<polyline fill="none" stroke="${color}" stroke-width="${set.borderWidth}" points="` +
        points.map((p) => p.x.toFixed(1) + ',' + p.y.toFixed(1)).join(' ') + '"/>');
    }
  });
  parts.push('</svg>');
  return parts.join('\n');
}

export function connectDownloads(doc, curve) {
  doc.getElementById('save-png').addEventListener('click', () => save('vantrel-chart.png', chartPng(curve.chart)));
  doc.getElementById('save-svg').addEventListener('click', () => {
    const url = URL.createObjectURL(new Blob([chartSvg(curve.chart)], { type: 'image/svg+xml' }));
    save('vantrel-chart.svg', url);
    setTimeout(() => URL.revokeObjectURL(url), 1000);
  });
}
