  // Runs in the host's own script world after every load, with the data
  // record as D. Book scripts live in another world: they share the DOM but
  // none of the functions below, and the events they fake (isTrusted false)
  // are not acted on.
  var doc = document, root = doc.documentElement, body = doc.body || root;
  ['__pv_bar', '__pv_top', '__pv_toc', '__pv_fab'].forEach(function (id) {
    var old = doc.getElementById(id);
    if (old) old.remove();
  });
  var html = 'http://www.w3.org/1999/xhtml';
  function el(tag, id, cls, text) {
    var e = doc.createElementNS(html, tag);
    if (id) e.id = id;
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  // How the document is shown. A page laid out at a size of its own (the
  // book says it is pre-paginated, or the page names its viewport's width
  // and height) keeps that layout and is scaled whole into the window,
  // centred; a document that is one picture or one drawing (a cover) is
  // fitted whole; anything else flows at the reader's font size.
  var fitZoom = 1, shape = 'flow'; // 'flow', 'page' or 'picture'
  function viewportSize() {
    var m = doc.querySelector('meta[name="viewport" i]'), w = NaN, h = NaN;
    String(m ? m.getAttribute('content') || '' : '').split(/[,;]/).forEach(function (part) {
      var kv = part.split('=');
      if (kv.length !== 2) return;
      var k = kv[0].trim().toLowerCase(), v = parseFloat(kv[1]);
      if (k === 'width') w = v;
      else if (k === 'height') h = v;
    });
    return w > 0 && h > 0 && isFinite(w) && isFinite(h) ? {w: w, h: h} : null;
  }
  var ours = {__pv_bar: 1, __pv_top: 1, __pv_toc: 1, __pv_fab: 1, __pv_style: 1, __pv_words: 1};
  // The one picture or drawing the body shows, through wrappers holding
  // nothing else; none when there is text or anything more.
  function lonePicture() {
    var found = null;
    function walk(e) {
      for (var c = e.firstChild; c; c = c.nextSibling) {
        if (c.nodeType === 3 || c.nodeType === 4) {
          if (c.data.trim()) return false;
          continue;
        }
        if (c.nodeType !== 1 || ours[c.id] || c.hidden) continue;
        var n = String(c.localName).toLowerCase();
        if (/^(script|style|link|meta|title|br|noscript|template)$/.test(n)) continue;
        if (n === 'img' || n === 'svg') {
          if (found) return false;
          found = c;
        } else if (/^(video|audio|canvas|iframe|object|embed|input|button|select|textarea|table|math)$/.test(n) ||
                   !walk(c)) {
          return false;
        }
      }
      return true;
    }
    return walk(body) ? found : null;
  }
  // A picture's own size: an image's pixels, a drawing's viewBox, else its
  // width and height given as lengths.
  function pictureSize(p) {
    if (String(p.localName).toLowerCase() === 'img') {
      var known = p.naturalWidth > 0 && p.naturalHeight > 0;
      return known ? {w: p.naturalWidth, h: p.naturalHeight, bitmap: true} : null;
    }
    var vb = p.viewBox && p.viewBox.baseVal;
    if (vb && vb.width > 0 && vb.height > 0) return {w: vb.width, h: vb.height};
    var len = function (n) {
      var v = p[n] && p[n].baseVal;
      return v && v.unitType !== SVGLength.SVG_LENGTHTYPE_PERCENTAGE && v.value > 0 ? v.value : 0;
    };
    var w = len('width'), h = len('height');
    if (!w || !h) return null;
    // Without a viewBox a drawing is not scaled with its box.
    p.setAttribute('viewBox', '0 0 ' + w + ' ' + h);
    return {w: w, h: h};
  }
  function setAll(e, props) {
    Object.keys(props).forEach(function (k) { e.style.setProperty(k, props[k], 'important'); });
  }
  var rootProps = ['zoom', 'width', 'height', 'margin', 'position', 'background-color'];
  function layout() {
    var iw = window.innerWidth, ih = window.innerHeight;
    rootProps.forEach(function (k) { root.style.removeProperty(k); });
    root.classList.remove('__pv_whole', '__pv_fixed');
    fitZoom = 1;
    shape = 'flow';
    if (!(iw > 0 && ih > 0)) return;
    var page = viewportSize(), picture = page ? null : lonePicture();
    if (!page && !picture && D.fixed === true) {
      // A pre-paginated page that names no size is as large as its body is
      // laid out.
      root.classList.add('__pv_whole', '__pv_fixed');
      var b = getComputedStyle(body), num = function (v) { return parseFloat(v) || 0; };
      page = {w: Math.max(body.offsetWidth + num(b.marginLeft) + num(b.marginRight), body.scrollWidth, 1),
              h: Math.max(body.offsetHeight + num(b.marginTop) + num(b.marginBottom), body.scrollHeight, 1)};
    }
    if (page) {
      var z = Math.min(iw / page.w, ih / page.h), own = getComputedStyle(root);
      root.classList.add('__pv_whole', '__pv_fixed');
      // A root without a background of its own would give the window the
      // body's: the page's colour stays on the page.
      if (own.backgroundImage === 'none' && /^rgba\(0, 0, 0, 0\)$|^transparent$/.test(own.backgroundColor))
        root.style.setProperty('background-color', '#fff', 'important');
      // The root's own lengths are zoomed with it.
      setAll(root, {zoom: String(z), width: page.w + 'px', height: page.h + 'px', position: 'relative',
                    margin: (ih - page.h * z) / 2 / z + 'px 0 0 ' + (iw - page.w * z) / 2 / z + 'px'});
      fitZoom = z;
      shape = 'page';
      return;
    }
    if (!picture) return;
    var size = pictureSize(picture);
    if (!size) {
      if (String(picture.localName).toLowerCase() === 'img' && !picture.complete)
        picture.addEventListener('load', function () { window.__pvRefit(); }, {once: true});
      return;
    }
    root.classList.add('__pv_whole');
    // A drawing grows to the window; a bitmap is not enlarged past its pixels.
    var f = Math.min(iw / size.w, ih / size.h, size.bitmap ? 1 : Infinity), w = size.w * f, h = size.h * f;
    setAll(picture, {position: 'fixed', left: (iw - w) / 2 + 'px', top: (ih - h) / 2 + 'px', width: w + 'px',
                     height: h + 'px', 'max-width': 'none', 'max-height': 'none', margin: '0', padding: '0',
                     border: '0', 'box-sizing': 'border-box', transform: 'none'});
    shape = 'picture';
  }

  function scale() {
    var vw = Number(D.viewW), iw = window.innerWidth;
    var s = vw > 0 && iw > 0 ? iw / vw : 1;
    s = Math.min(5, Math.max(1, s));
    // The bars are drawn inside the zoom the page is shown at.
    var z = shape === 'flow' ? Number(D.zoom) : fitZoom;
    if (!(z > 0)) z = 1;
    root.style.setProperty('--pvs', (s * 0.75 / z).toFixed(3));
  }
  if (window.__pvRefit) {
    window.removeEventListener('resize', window.__pvRefit);
    window.removeEventListener('orientationchange', window.__pvRefit);
  }
  window.__pvRefit = function () {
    layout();
    scale();
  };
  window.addEventListener('resize', window.__pvRefit);
  window.addEventListener('orientationchange', window.__pvRefit);

  // Korean is not broken inside words: the root of a Korean document (by its
  // language, or by its text when it declares none) keeps words whole. The
  // rule comes first in the head and weighs nothing, so any rule of the
  // book's own about word breaks wins.
  var hangul = /[\uAC00-\uD7A3]/;
  var lang = String(root.getAttribute('lang') || root.getAttributeNS('http://www.w3.org/XML/1998/namespace', 'lang') ||
                    (doc.body && doc.body.getAttribute('lang')) || '');
  var korean = lang ? /^ko\b/i.test(lang) : hangul.test(String(body.textContent).slice(0, 20000));
  root.classList.toggle('__pv_ko', korean);
  if (!doc.getElementById('__pv_words')) {
    var words = el('style', '__pv_words');
    words.textContent = ':where(:root.__pv_ko),:where(:lang(ko)){word-break:keep-all}';
    var head0 = doc.head || root;
    head0.insertBefore(words, head0.firstChild);
  }

  var style = doc.getElementById('__pv_style');
  if (!style) {
    style = el('style', '__pv_style');
    (doc.head || root).appendChild(style);
  }
  var u = 'calc(var(--pvs) * ', px = 'px)';
  function sz(n) { return u + n + px; }
  style.textContent =
    ':root{-webkit-text-size-adjust:none;text-size-adjust:none;color-scheme:light}' +
    ':where(:root:not(.__pv_whole)) body{zoom:' + D.zoom + ';padding-bottom:' + sz(120) + '!important}' +
    ':where(:root:not(.__pv_whole)) :is(img,svg){max-width:100%!important;height:auto!important}' +
    ':root.__pv_whole{overflow:hidden!important}:root.__pv_whole:not(.__pv_fixed) body{margin:0!important}' +
    // What a navigation document marks hidden (its landmarks, its page
    // list, entries) is not shown, whatever the book's style sheet lays out.
    'nav[hidden],nav [hidden]{display:none!important}' +
    '#__pv_top,#__pv_bar{position:fixed;left:0;right:0;z-index:2147483000;display:none;align-items:center;' +
    'gap:' + sz(6) + ';padding:' + sz(6) + ';background:rgba(28,30,34,.96);color:#EDEEF0;' +
    'font-family:sans-serif;box-sizing:border-box}' +
    '#__pv_top{top:0}#__pv_bar{bottom:env(safe-area-inset-bottom,0)}' +
    ':root.__pv_room body{padding-top:calc(var(--pvpad0,0px) + ' + sz(66) + ')!important}' +
    '#__pv_top.on,#__pv_bar.on{display:flex}' +
    '.__pv_btn{height:' + sz(54) + ';min-width:' + sz(60) + ';font-size:' + sz(24) + ';background:transparent;' +
    'color:inherit;border:0;border-radius:' + sz(8) + ';padding:0 ' + sz(10) + ';cursor:pointer}' +
    '.__pv_btn.lbl{font-size:' + sz(16) + ';font-weight:600;min-width:0}' +
    '#__pv_title{flex:1;font-size:' + sz(17) + ';white-space:nowrap;overflow:hidden;text-overflow:ellipsis}' +
    '#__pv_range{flex:1;height:' + sz(44) + ';accent-color:#9FA8FF}' +
    '#__pv_range::-webkit-slider-runnable-track{height:' + sz(8) + '}' +
    '#__pv_range::-webkit-slider-thumb{width:' + sz(30) + ';height:' + sz(30) + ';border-radius:50%;background:#9FA8FF}' +
    '#__pv_pos{font-size:' + sz(16) + ';min-width:' + sz(78) + ';text-align:right}' +
    '#__pv_fab{position:fixed;right:' + sz(14) + ';bottom:calc(env(safe-area-inset-bottom,0px) + ' + sz(16) + ');' +
    'z-index:2147482999;height:' + sz(56) + ';padding:0 ' + sz(20) + ';border:0;border-radius:' + sz(28) + ';' +
    'background:rgba(28,30,34,.78);color:#fff;font-weight:600;font-size:' + sz(18) + ';' +
    'box-shadow:0 ' + sz(2) + ' ' + sz(8) + ' rgba(0,0,0,.35);font-family:sans-serif}' +
    '#__pv_fab.hide{display:none}' +
    '#__pv_toc{position:fixed;inset:0;z-index:2147483001;display:none;overflow-y:auto;' +
    'background:rgba(20,22,26,.98);color:#EDEEF0;font-size:' + sz(17) + ';font-family:sans-serif}' +
    '#__pv_toc.on{display:block}' +
    '#__pv_toc .h{position:sticky;top:0;display:flex;align-items:center;justify-content:space-between;' +
    'padding:' + sz(10) + ' ' + sz(16) + ';background:rgba(20,22,26,1);font-weight:600}' +
    '#__pv_toc .i{padding:' + sz(14) + ' ' + sz(16) + ';border-bottom:1px solid rgba(255,255,255,.08);cursor:pointer}' +
    '#__pv_toc .i.sub{padding-left:' + sz(44) + ';font-size:' + sz(16) + '}' +
    '#__pv_toc .i.cur{color:#9FA8FF;background:rgba(159,168,255,.08)}';

  window.__pvRefit();

  function send(o) { if (window.__pvSend) window.__pvSend(o); }

  var top = el('div', '__pv_top');
  var back = el('button', '__pv_back', '__pv_btn', '\u2190');
  var title = el('div', '__pv_title', null, String(D.title));
  var tocBtn = el('button', '__pv_toc_btn', '__pv_btn lbl', String(D.t.toc));
  var textBtn = el('button', '__pv_text', '__pv_btn lbl', String(D.t.text));
  top.append(back, title, tocBtn, textBtn);

  var bar = el('div', '__pv_bar');
  var prev = el('button', '__pv_prev', '__pv_btn', '\u2039');
  var range = el('input', '__pv_range');
  range.type = 'range';
  range.min = 1;
  range.max = D.total;
  range.value = D.spine + 1;
  var pos = el('div', '__pv_pos', null, (D.spine + 1) + ' / ' + D.total);
  var next = el('button', '__pv_next', '__pv_btn', '\u203A');
  bar.append(prev, range, pos, next);
  // Pages that progress right to left: the bar is mirrored, the next
  // chapter's button on the left, pointing left; the count reads as it is.
  // The buttons keep a left-to-right run: in a right-to-left one the angle
  // quotes would be mirrored back.
  if (D.rtl === true) {
    bar.style.setProperty('direction', 'rtl', 'important');
    [pos, prev, next].forEach(function (e) { e.style.setProperty('direction', 'ltr', 'important'); });
    prev.textContent = '\u203A';
    next.textContent = '\u2039';
  }

  var toc = el('div', '__pv_toc');
  var head = el('div', null, 'h');
  head.append(el('span', null, null, String(D.t.tocTitle) + ' (' + D.toc.length + ')'));
  var tocClose = el('button', '__pv_toc_close', '__pv_btn', '\u2715');
  head.append(tocClose);
  toc.append(head);
  var current = null;
  D.toc.forEach(function (entry, i) {
    var row = el('div', null, 'i' + (entry.sub ? ' sub' : '') + (entry.spine === D.spine ? ' cur' : ''),
                 String(entry.label));
    if (entry.spine === D.spine && !current) current = row;
    row.addEventListener('click', function (ev) {
      if (!ev.isTrusted) return;
      toc.classList.remove('on');
      send({act: 'toc', i: i});
    });
    toc.append(row);
  });
  if (!D.toc.length) toc.append(el('div', null, 'i', String(D.t.tocEmpty)));

  window.__pvOpenToc = function () {
    toc.classList.add('on');
    if (current) toc.scrollTop = current.offsetTop - (toc.clientHeight - current.offsetHeight) / 2;
  };

  var fab = el('button', '__pv_fab', null, String(D.t.menu));
  body.append(top, bar, toc, fab);

  // While the top bar is shown the document's start has room of its own
  // below it (the bar's height over the body's own padding), so a document
  // opened or jumped to with the bars shown starts in sight. The text in the
  // middle of a document stays where it is: the room is scrolled over.
  function room(on) {
    if (shape !== 'flow') on = false; // the bars are drawn over a page shown whole
    if (axis() !== 'y' || root.classList.contains('__pv_room') === on) return;
    var se = doc.scrollingElement || root, y = window.scrollY, h = se.scrollHeight;
    if (on) root.style.setProperty('--pvpad0', getComputedStyle(body).paddingTop);
    root.classList.toggle('__pv_room', on);
    if (y > 0) window.scrollBy({top: se.scrollHeight - h, behavior: 'instant'});
  }

  window.__pvToggle = function (on, quiet) {
    if (on === undefined) on = !bar.classList.contains('on');
    on = !!on;
    room(on);
    top.classList.toggle('on', on);
    bar.classList.toggle('on', on);
    fab.classList.toggle('hide', on);
    if (!on) toc.classList.remove('on');
    if (!quiet) send({act: 'menu', on: on});
  };
  if (D.menu === true) window.__pvToggle(true, true);
  else room(false); // an earlier injection into this document may have left it

  [fab, top, bar].forEach(function (e) {
    ['click', 'touchstart', 'mousedown'].forEach(function (t) {
      e.addEventListener(t, function (ev) { ev.stopPropagation(); });
    });
  });
  function on(e, f) {
    e.addEventListener('click', function (ev) {
      if (ev.isTrusted) f();
    });
  }
  on(fab, function () { window.__pvToggle(true); });
  on(back, function () { send({act: 'back'}); });
  on(textBtn, function () { send({act: 'text'}); });
  on(tocBtn, function () {
    if (toc.classList.contains('on')) toc.classList.remove('on');
    else window.__pvOpenToc();
  });
  on(tocClose, function () { toc.classList.remove('on'); });
  on(prev, function () { send({act: 'prev'}); });
  on(next, function () { send({act: 'next'}); });
  range.addEventListener('input', function () { pos.textContent = range.value + ' / ' + D.total; });
  range.addEventListener('change', function (ev) {
    if (ev.isTrusted) send({act: 'goto', i: Number(range.value) - 1});
  });

  // The axis the document scrolls along: its own writing mode's block
  // direction, sideways for vertical text (right to left in vertical-rl).
  function axis() {
    var wm = String(getComputedStyle(doc.body || root).writingMode || '');
    if (wm.indexOf('vertical') !== 0 && wm.indexOf('sideways') !== 0) return 'y';
    return wm.slice(-2) === 'lr' ? 'lr' : 'rl';
  }
  // A page or picture shown whole does not scroll: it turns as one page.
  window.__pvSpan = function () {
    if (shape !== 'flow') return 0;
    var se = doc.scrollingElement || root;
    return axis() === 'y' ? se.scrollHeight - window.innerHeight : se.scrollWidth - window.innerWidth;
  };
  window.__pvRatio = function () {
    var h = window.__pvSpan(), a = axis();
    return h > 0 ? (a === 'y' ? window.scrollY : Math.abs(window.scrollX)) / h : 0;
  };
  function scrollToRatio(r) {
    var h = window.__pvSpan(), a = axis();
    if (a === 'y') window.scrollTo(0, h * r);
    else window.scrollTo(a === 'rl' ? -h * r : h * r, 0);
  }
  // The reader's page command: a share f of the window along the block
  // direction; at the document's end (start) the answer asks the host for
  // the next (previous) document instead.
  window.__pvPage = function (f) {
    var a = axis(), h = window.__pvSpan(), at = a === 'y' ? window.scrollY : Math.abs(window.scrollX);
    if (f > 0 && at >= h - 1) return 'next';
    if (f < 0 && at <= 1) return 'prev';
    window.__pvMoveBy(f * (a === 'y' ? window.innerHeight : window.innerWidth));
    return 'moved';
  };
  // Moves d pixels toward the document's end.
  window.__pvMoveBy = function (d) {
    var a = axis();
    window.__pvMoved();
    if (a === 'y') window.scrollBy({top: d, behavior: 'instant'});
    else window.scrollBy({left: a === 'rl' ? -d : d, behavior: 'instant'});
  };

  // The reader's trusted input, or the host's own move, lets the next scroll
  // reports through; a book's script scrolling by itself is not reported.
  window.__pvMoved = function () { window.__pvMovedAt = performance.now(); };
  if (window.__pvMovedAt === undefined) window.__pvMovedAt = -Infinity;

  // Listeners on the document and the window outlive a second injection
  // into the same document, so they are added once and look the bars up.
  if (!window.__pvWired) {
    window.__pvWired = true;
    var ids = ['__pv_top', '__pv_bar', '__pv_toc', '__pv_fab'];
    var inside = function (t) {
      return ids.some(function (id) {
        var e = doc.getElementById(id);
        return e && t && e.contains(t);
      });
    };
    ['pointerdown', 'touchstart', 'mousedown'].forEach(function (t) {
      doc.addEventListener(t, function (ev) {
        var b = doc.getElementById('__pv_bar');
        if (ev.isTrusted && b && b.classList.contains('on') && !inside(ev.target)) window.__pvToggle(false);
      }, true);
    });
    // A press that closed the menu is not also a tap on the page.
    var closedMenu = false;
    doc.addEventListener('pointerdown', function (ev) {
      var b = doc.getElementById('__pv_bar');
      closedMenu = !!(ev.isTrusted && b && b.classList.contains('on'));
    }, true);
    // The reader's clicks: a link to another document is followed by the
    // host (the page moves only where the host loads it); a tap elsewhere
    // on the page is the reader's tap zone.
    doc.addEventListener('click', function (ev) {
      if (!ev.isTrusted || ev.button !== 0 || inside(ev.target)) return;
      var t = ev.target && ev.target.closest ? ev.target : null;
      var a = t ? t.closest('a') : null;
      var href = a ? a.getAttribute('href') || a.getAttributeNS('http://www.w3.org/1999/xlink', 'href') : null;
      if (href) {
        var u;
        try { u = new URL(href, doc.baseURI); } catch (e) { return; }
        if (u.protocol === location.protocol && u.pathname === location.pathname) return; // the engine scrolls
        ev.preventDefault();
        send({act: 'link', u: u.href});
        return;
      }
      if (t && t.closest('button,input,select,textarea,label,video,audio,[contenteditable]')) return;
      if (closedMenu) return;
      var sel = window.getSelection();
      if (sel && !sel.isCollapsed) return;
      send({act: 'tap', y: window.innerHeight > 0 ? ev.clientY / window.innerHeight : 0.5,
            x: window.innerWidth > 0 ? ev.clientX / window.innerWidth : 0.5});
    }, true);
    ['wheel', 'keydown', 'pointerdown', 'mousedown', 'touchstart', 'touchmove'].forEach(function (t) {
      window.addEventListener(t, function (ev) { if (ev.isTrusted) window.__pvMoved(); }, true);
    });
    var pending = false;
    window.addEventListener('scroll', function () {
      if (pending) return;
      pending = true;
      setTimeout(function () {
        pending = false;
        if (performance.now() - window.__pvMovedAt < 2000) send({act: 'scroll', r: window.__pvRatio()});
        else window.__pvHeld = (window.__pvHeld || 0) + 1;
      }, 200);
    });
  }

  // A contents entry's anchor is placed by the host, below the top bar when
  // the bars are open; otherwise the stored ratio is restored once.
  var anchor = D.anchor ? doc.getElementById(String(D.anchor)) || doc.getElementsByName(String(D.anchor))[0] : null;
  if (anchor) {
    window.__pvMoved();
    anchor.scrollIntoView({block: 'start', inline: 'start'});
    if (axis() === 'y' && top.classList.contains('on')) {
      // Rectangles inside the zoomed body and window scrolls may differ in
      // scale; one probe step measures it.
      var over = top.getBoundingClientRect().bottom - anchor.getBoundingClientRect().top;
      if (over > 0) {
        var before = anchor.getBoundingClientRect().top;
        window.scrollBy(0, -over);
        var moved = anchor.getBoundingClientRect().top - before;
        if (moved > 0 && Math.abs(moved - over) > 0.5) window.scrollBy(0, -(over - moved) * (over / moved));
      }
    }
  } else if (D.restore > 0 && window.__pvSpan() > 0) {
    window.__pvMoved();
    scrollToRatio(D.restore);
  }
