// The page's own script: fills the root element once the document is ready.
(function () {
  'use strict';
  function start() {
    var root = document.getElementById('root');
    if (!root) return;
    var route = (window.location.hash || '#/').slice(1);
    var title = document.createElement('h1');
    title.textContent = 'Velkaro';
    var where = document.createElement('p');
    where.className = 'route';
    where.textContent = route;
    root.replaceChildren(title, where);
  }
  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', start);
  } else {
    start();
  }
})();
