// The page's start: say how each part of the page is drawn again, wire the controls, start polling,
// list the scenarios and open the first one.

import './styles/app.css';
import { el, byId } from './dom.js';
import { MapView } from './mapview.js';
import { renderMapModes } from './mapmodes.js';
import { nativeApi } from './native.js';
import { bindApply, renderParams } from './params.js';
import { provideRender } from './render.js';
import { selectScenario, startPolling } from './session.js';
import { clientState, page } from './state.js';
import { renderTab } from './tabs.js';
import { bindTransport, renderClock, renderTopbar } from './topbar.js';

async function startPage() {
  clientState.scenarios = await nativeApi.listScenarios();
  await nativeApi.setSpeed(clientState.speed);
  renderMapModes();
  await selectScenario('shelter');
}

provideRender('params', renderParams);
provideRender('topbar', renderTopbar);
provideRender('clock', renderClock);
provideRender('mapModes', renderMapModes);
provideRender('tab', renderTab);

page.mapView = new MapView(byId('map'), byId('agents'));
page.mapView.onSiteClick = (i) => {
  const site = page.mapView.info.sites[i];
  page.mapView.flyTo(site.lat, site.lon);
};
bindTransport();
bindApply();
startPolling();
startPage().catch((error) => {
  document.body.append(el('pre', { class: 'fatal' }, String(error?.message ?? error)));
});
