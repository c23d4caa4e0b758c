// The right column's tabs: the tab bar and the open tab's body are built by their own module.

export function renderTabs() {}

// force: render now, even if a render happened a moment ago.
export function renderTab(force) {} // eslint-disable-line no-unused-vars
