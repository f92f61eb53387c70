// Notes the link (an <a> or <area> with an address) that the player last clicked with the
// pointer in this document, and when, out of reach of the page's own scripts: isTrusted cannot be
// faked, and these listeners come first. The address counts as it was at the click's pointer
// down, before any script of the page could change it: a link whose address changed between
// pointer down and click is not noted. A click that activates a link from the keyboard has no
// pointer (detail 0) and is not noted. The event is kept to see later whether the page cancelled
// the link's own navigation.
(function () {
    "use strict";
    var key = Symbol.for("vorn.clicked-link");
    var link_of = function (event) {
        return event.target instanceof Element ? event.target.closest("a[href], area[href]") : null;
    };
    var down = null;
    window.addEventListener("pointerdown", function (event) {
        var target = link_of(event);
        down = event.isTrusted && target ? { link: target, href: target.href } : null;
    }, true);
    var note = function (event) {
        var target = link_of(event);
        var seen = down;
        down = null;
        window[key] = event.isTrusted && event.detail > 0 && target && seen && seen.link === target &&
            seen.href === target.href ? { href: seen.href, at: performance.now(), event: event } : null;
    };
    // auxclick: a middle click opens a link in a new tab.
    window.addEventListener("click", note, true);
    window.addEventListener("auxclick", note, true);
})();
