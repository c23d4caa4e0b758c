// The right column's tabs: the tab bar and the open tab's body are built by their own module;
// until then the column stays empty.

export function renderTabs() {}

// Called with true to render at once, with false from the poll (which may be skipped).
export function renderTab() {}
