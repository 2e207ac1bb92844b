// Runs in every market page of a program view, with $ (jQuery) and bridge:
// install links queue the game, outside links go to the system browser,
// every other link is opened by the program.
$("a[href]").each(function () {
    var h = this.getAttribute("href");
    if (h.indexOf("javascript") !== -1)
        return;
    var a = $(this);
    if (h.indexOf("rozurir://type=apk") !== -1) {
        a.attr("href", "javascript:void()");
        a.click(function (e) { e.preventDefault(); bridge.install(h); return false; });
    } else if (h.indexOf("rozurir://type=link") !== -1) {
        a.click(function (e) { e.preventDefault(); bridge.openIE(h); return false; });
    } else {
        a.click(function (e) { e.preventDefault(); bridge.open(h); return false; });
    }
});
// Image links cannot be dragged out of the page.
$("body a").each(function () {
    if ($(this).text() === "")
        $(this).mousedown(function (e) { e.preventDefault(); return false; });
});
