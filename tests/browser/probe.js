// Loaded at the end of a built page: after the page and its images have
// loaded, writes what a reader gets into <pre id="woxprobe">, one
// "key=value" line each, for the test to read from the dumped DOM.
window.addEventListener('load', function () {
  var out = [];
  function put(key, value) { out.push(key + '=' + String(value).replace(/\s+/g, ' ').trim()); }
  function text(selector) {
    var e = document.querySelector(selector);
    return e ? e.textContent : '(none)';
  }
  put('title', document.title);
  ['h1', 'nav strong', '#address', '#updated', '#motto'].forEach(function (s) {
    put('text ' + s, text(s));
  });
  ['header', 'footer', 'nav a', '.book', '.sold', '.events li', '.back'].forEach(function (s) {
    put('count ' + s, document.querySelectorAll(s).length);
  });
  put('nav', Array.prototype.map.call(document.querySelectorAll('nav a, nav strong'),
                                      function (e) { return e.textContent; }).join('|'));
  var hours = document.querySelector('#hours');
  put('lines #hours', hours ? hours.textContent.replace(/^\n|\n$/g, '').split('\n').length : 0);
  document.querySelectorAll('img').forEach(function (img) {
    var style = getComputedStyle(img);
    put('img ' + img.getAttribute('src'),
        'loaded=' + (img.complete && img.naturalWidth > 0) +
        ' natural=' + img.naturalWidth + 'x' + img.naturalHeight +
        ' attr=' + img.getAttribute('width') + 'x' + img.getAttribute('height') +
        ' shown=' + parseFloat(style.width) + 'x' + parseFloat(style.height) +
        ' alt=' + img.alt);
  });
  put('body', document.body.innerText);
  var pre = document.createElement('pre');
  pre.id = 'woxprobe';
  pre.textContent = out.join('\n');
  document.body.appendChild(pre);
});
