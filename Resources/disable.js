// On a view's first page there is nothing to go back to.
$("a[href]").each(function () {
    var h = this.getAttribute("href");
    if (h.indexOf("javascript:history.go(-1)") === -1)
        return;
    $(this).attr("href", "javascript:void()");
    $(this).click(function () { return false; });
});
