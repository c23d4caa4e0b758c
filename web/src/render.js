// Re-rendering in one place. The code that changes the client state asks here for a part of the
// page to be drawn again, and the page's start tells this module how each part draws itself; so
// no module imports the parts it refreshes, and those parts may import the code that changes the
// state without a circle of imports.

const parts = new Map();

// Called once per part when the page starts.
export function provideRender(part, render) {
  parts.set(part, render);
}

// Draws the part again at once, with the arguments its renderer takes.
export function rerender(part, ...args) {
  const render = parts.get(part);
  if (!render) throw new Error(`nothing renders ${part}`);
  return render(...args);
}
