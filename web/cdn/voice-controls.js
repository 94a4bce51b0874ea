// The element's voice controls: the Voice button with its hold-for-options gesture, the option
// list and the dictation indicator.

const k_hold_ms = 500;

export function markActiveOption(root, index) {
  root.querySelectorAll('#voice-dropdown .dropdown-item').forEach(item =>
    item.classList.toggle('active', Number(item.dataset.option) === index));
}

// Shows |state| on the Voice button and the indicator.
export function showVoiceState(root, state, message) {
  const indicator = root.getElementById('voice-status');
  if (!indicator) return;
  const busy = state === 'recording' || state === 'processing';
  indicator.classList.toggle('hidden', !busy);
  if (busy) root.getElementById('voice-status-text').textContent = message;
  const button = root.getElementById('btn-voice');
  if (state === 'recording') button.classList.add('recording');
  else if (state === 'idle') button.classList.remove('recording');
}

// Wires the Voice button and its list. |onToggle| runs on a plain click, |onChoose| with the
// index of a chosen option.
export function wireVoiceButton(root, { onToggle, onChoose }) {
  const button = root.getElementById('btn-voice');
  const list = root.getElementById('voice-dropdown');
  let holdTimer = null;
  const cancelHold = () => {
    clearTimeout(holdTimer);
    holdTimer = null;
  };
  button.addEventListener('mousedown', event => {
    if (event.button !== 0) return;
    cancelHold();
    holdTimer = setTimeout(() => {
      holdTimer = null;
      list.classList.add('open');
    }, k_hold_ms);
  });
  button.addEventListener('mouseup', cancelHold);
  button.addEventListener('mouseleave', cancelHold);
  button.addEventListener('click', () => {
    if (!list.classList.contains('open')) onToggle();
  });
  list.addEventListener('click', event => {
    const item = event.target.closest('.dropdown-item');
    if (!item) return;
    list.classList.remove('open');
    onChoose(Number(item.dataset.option));
  });
}

// Whether a click (by its composed path) landed on the Voice button or its list.
export function isOnVoiceControls(root, path) {
  const button = root.getElementById('btn-voice');
  const list = root.getElementById('voice-dropdown');
  return path.includes(button) || path.includes(list);
}
