// The seam to the native side: invokes a command and subscribes to events, over the desktop
// window's private schemes or, on a loopback test host, over plain HTTP.

const inWindow = () => location.protocol === 'quelta:';

function commandUrl(command) {
  return inWindow() ? `quelta-ipc://app/${command}` : `/ipc/${command}`;
}

// Resolves to the reply (parsed JSON, or an ArrayBuffer for raw bytes); rejects with an Error
// whose message is the native side's rejection text.
export async function invoke(command, args = {}) {
  const response = await fetch(commandUrl(command), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(args),
  });
  if (!response.ok) {
    throw new Error(await response.text());
  }
  const type = response.headers.get('Content-Type') || '';
  if (type.startsWith('application/octet-stream')) {
    return response.arrayBuffer();
  }
  return response.json();
}

// Events come from one source for the page's lifetime, opened on first use; each event name is
// hooked up to it once.
const handlers = new Map(); // event name -> Set of handlers
let windowListening = false;
let eventSource = null;

function dispatch(event, payload) {
  const set = handlers.get(event);
  if (!set) return;
  for (const handler of [...set]) handler(payload);
}

function attach(event) {
  if (inWindow()) {
    if (!windowListening) {
      windowListening = true;
      window.addEventListener('quelta-event', (e) => dispatch(e.detail.event, e.detail.payload));
    }
    return;
  }
  eventSource ??= new EventSource('/events');
  eventSource.addEventListener(event, (e) => dispatch(event, JSON.parse(e.data)));
}

// Returns a function that ends the subscription.
export function listen(event, handler) {
  let set = handlers.get(event);
  if (!set) {
    set = new Set();
    handlers.set(event, set);
    attach(event);
  }
  set.add(handler);
  return () => set.delete(handler);
}
