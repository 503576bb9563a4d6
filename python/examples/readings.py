"""The meter's three channels, then a short series, as a notebook reads them."""
import vantrel

meter = vantrel.Meter()  # behind a door: vantrel simulate -- python3 readings.py
print(meter.title, "| pH", meter.ph(), "| mV", meter.millivolts(), "| °C", meter.celsius())
for sample in meter.series(count=3, interval=1.0):
    when = sample.ph_time.isoformat(timespec="milliseconds")
    print(when, sample.ph, sample.millivolts, sample.celsius)
