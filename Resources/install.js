// Runs in every market page of a plain bridge view, with $ (jQuery) and bridge.
$("a[href]").each(function () {
    var h = this.getAttribute("href");
    if (h.indexOf("rozurir://type=apk") === -1)
        return;
    $(this).attr("href", "javascript:void()");
    $(this).click(function (e) {
        e.preventDefault();
        bridge.install(h);
        return false;
    });
});
