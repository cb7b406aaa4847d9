// Small DOM helpers for code that draws without components.

// el('button', {id: 'x', onclick: f}, 'Text', child...)
export function el(tag, attrs = {}, ...children) {
  const node = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (v === undefined || v === null || v === false) continue;
    if (k.startsWith('on') && typeof v === 'function') node.addEventListener(k.slice(2), v);
    else if (k === 'className') node.className = v;
    else if (k === 'dataset') Object.assign(node.dataset, v);
    else if (k in node && typeof v !== 'string') node[k] = v;
    else node.setAttribute(k, v === true ? '' : v);
  }
  for (const c of children.flat()) {
    if (c === undefined || c === null || c === false) continue;
    node.append(c instanceof Node ? c : document.createTextNode(String(c)));
  }
  return node;
}

export function baseName(path) {
  return String(path).split(/[\\/]/).pop();
}

// An installer of a page's style sheet: the first call adds `css` to the document (a
// constructed sheet, or a style element where the engine has none), later calls and
// calls with no document do nothing.
export function styleInstaller(css) {
  let installed = false;
  return () => {
    if (installed || typeof document === 'undefined') return;
    installed = true;
    try {
      const sheet = new CSSStyleSheet();
      sheet.replaceSync(css);
      document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
    } catch {
      const el = document.createElement('style');
      el.textContent = css;
      document.head.append(el);
    }
  };
}
