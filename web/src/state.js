// Everything the page shows, in one client state; the map view and the poll's bookkeeping.

export const clientState = {
  scenarios: [],
  scenario: 'shelter',
  params: null,
  info: null,
  status: null,
  running: false,
  speed: 60,
  events: [],
  series: [],
  tab: 'overview',
  focus: { type: 'kind', value: 'tsunami_warning' },
  minSeverity: 1,
  sweep: null,
  sweepChart: 'trapped_to_hq_median_h',
  sweepBusy: false,
};

// The one map view, set when the page starts.
export const page = { mapView: null };
