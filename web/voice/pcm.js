// Conversion of captured audio to the wire format of the voice endpoint:
// signed 16-bit samples in the platform's byte order.

// Clamps each sample to [-1, 1] and scales it asymmetrically, so -1 maps to -32768 and
// 1 to 32767. Int16Array stores drop the fraction toward zero (and turn NaN into 0).
export function floatToPcm16(samples) {
  const out = new Int16Array(samples.length);
  for (let i = 0; i < samples.length; i++) {
    const s = Math.max(-1, Math.min(1, samples[i]));
    out[i] = s < 0 ? s * 32768 : s * 32767;
  }
  return out;
}
