// Draws the program's pictures into Resources/. Built and run by
// scripts/make-artwork.sh; the PNGs it writes are committed, so a build never
// needs this program.
#include <QCoreApplication>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <functional>
#include <cstdio>

namespace {

// Shared palette: the mark, list rows, step chips and wizard pictures all draw from it, so the
// images match.
const QColor kBlue(68, 157, 216);
const QColor kDeepBlue(42, 112, 178);
const QColor kGreen(146, 212, 62);
const QColor kInk(60, 66, 72);
const QColor kGrey(165, 167, 168);
const QColor kPaper(235, 242, 250);

// Set once in main, from the first argument, before any save runs.
QString outDir;

// Uses pixel size rather than point size, so text measures the same in every image whatever the
// screen resolution.
QFont font(int px, bool bold = false)
{
    QFont f(QStringLiteral("WenQuanYi Micro Hei"));
    f.setPixelSize(px);
    f.setBold(bold);
    return f;
}

// Premultiplied ARGB, so transparent corners and antialiased edges blend correctly. The fill
// defaults to fully transparent, and white is passed for pictures with an opaque background.
QImage canvas(int w, int h, QColor fill = Qt::transparent)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(fill);
    return img;
}

// Writes into outDir, with the format chosen by QImage from the file suffix. A failed write is
// only reported on stderr and does not stop the run.
void save(const QImage &img, const QString &name)
{
    const QString path = outDir + QLatin1Char('/') + name;
    if (!img.save(path))
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
}

// Each drawing function calls this first, so edges, text and scaled pixmaps come out smoothed.
void begin(QPainter &p)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
}

// The program's mark: a phone with a play sign on a blue tile.
void drawMark(QPainter &p, const QRectF &r)
{
    // Every size is a fraction of the tile width s, so one drawing serves 16 to 256 pixels. At s =
    // 100 the corner radius is 22, and the phone is 40 by 68, placed 30 in from the left and 16
    // down.
    const qreal s = r.width();
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, QColor(92, 180, 236));
    g.setColorAt(1, kDeepBlue);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(r, s * 0.22, s * 0.22);

    const QRectF phone(r.x() + s * 0.30, r.y() + s * 0.16, s * 0.40, s * 0.68);
    p.setBrush(Qt::white);
    p.drawRoundedRect(phone, s * 0.07, s * 0.07);
    // Insets of 3.5 percent of s at the sides, 8 at the top and 10 at the bottom leave room for
    // the home button drawn next.
    const QRectF screen = phone.adjusted(s * 0.035, s * 0.08, -s * 0.035, -s * 0.10);
    p.setBrush(kDeepBlue);
    p.drawRoundedRect(screen, s * 0.02, s * 0.02);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(phone.center().x(), phone.bottom() - s * 0.05), s * 0.025, s * 0.025);

    // The play triangle is centred on the screen: t is 10 percent of s, the back edge sits 0.6 t
    // left of centre and the tip t to the right.
    QPainterPath play;
    const QPointF c = screen.center();
    const qreal t = s * 0.10;
    play.moveTo(c.x() - t * 0.6, c.y() - t);
    play.lineTo(c.x() + t, c.y());
    play.lineTo(c.x() - t * 0.6, c.y() + t);
    play.closeSubpath();
    p.setBrush(kGreen);
    p.drawPath(play);
}

// Leaves a 3 percent margin on every side, so antialiased rounded corners are not cut; at size 256
// the tile is 240.64 wide and starts at 7.68.
QImage mark(int size)
{
    QImage img = canvas(size, size);
    QPainter p(&img);
    begin(p);
    drawMark(p, QRectF(size * 0.03, size * 0.03, size * 0.94, size * 0.94));
    return img;
}

// Pen width and tick points are fractions of r, so the check scales; an 18-pixel circle gets a
// stroke of about 2.34.
void drawCheck(QPainter &p, const QRectF &r, QColor circle)
{
    p.setPen(Qt::NoPen);
    p.setBrush(circle);
    p.drawEllipse(r);
    QPen pen(Qt::white, r.width() * 0.13, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    QPainterPath tick;
    tick.moveTo(r.x() + r.width() * 0.27, r.y() + r.height() * 0.52);
    tick.lineTo(r.x() + r.width() * 0.44, r.y() + r.height() * 0.68);
    tick.lineTo(r.x() + r.width() * 0.74, r.y() + r.height() * 0.34);
    p.drawPath(tick);
}

// A one-pixel margin around the 18-pixel circle keeps its antialiased rim inside the 20-pixel
// canvas.
QImage okIcon()
{
    QImage img = canvas(20, 20);
    QPainter p(&img);
    begin(p);
    drawCheck(p, QRectF(1, 1, 18, 18), QColor(92, 184, 48));
    return img;
}

// Eight teeth, one every 45 degrees, run from radius R inward to 2 pixels inside the body radius
// r, so they overlap the body without a seam. At size 16, R = 7.36, r = 5.44 and each tooth is
// 2.72 wide.
QImage gear(int size, QColor colour)
{
    QImage img = canvas(size, size);
    QPainter p(&img);
    begin(p);
    // All later rotations turn about the image centre because of this translate.
    p.translate(size / 2.0, size / 2.0);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    const qreal R = size * 0.46, r = size * 0.34, tw = size * 0.17;
    for (int i = 0; i < 8; ++i) {
        // save and restore undo each rotation, so every tooth is turned from the unrotated origin.
        p.save();
        p.rotate(i * 45);
        p.drawRoundedRect(QRectF(-tw / 2, -R, tw, R - r + 2), 1, 1);
        p.restore();
    }
    p.drawEllipse(QPointF(0, 0), r, r);
    // Clear makes the covered pixels transparent instead of painting over them, so the hole shows
    // whatever lies behind the icon.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.drawEllipse(QPointF(0, 0), size * 0.14, size * 0.14);
    return img;
}

// Title-bar buttons: white glyphs on the blue bar; the hover state gets a
// light tile, the close button a red one.
QImage titleButton(bool close, bool hover)
{
    // Without hover nothing is drawn behind the glyph, so the title bar's colour shows through.
    QImage img = canvas(28, 24);
    QPainter p(&img);
    begin(p);
    if (hover) {
        p.setPen(Qt::NoPen);
        p.setBrush(close ? QColor(224, 72, 64) : QColor(255, 255, 255, 60));
        p.drawRoundedRect(QRectF(0, 0, 28, 24), 4, 4);
    }
    p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap));
    if (close) {
        // The two strokes cross at 14, 12, the middle of the 28 by 24 canvas, each spanning 9
        // pixels in both directions.
        p.drawLine(QPointF(9.5, 7.5), QPointF(18.5, 16.5));
        p.drawLine(QPointF(18.5, 7.5), QPointF(9.5, 16.5));
    } else {
        // The minimise glyph is a single 10-pixel bar across the middle.
        p.drawLine(QPointF(9, 12.5), QPointF(19, 12.5));
    }
    return img;
}

QImage searchIcon()
{
    QImage img = canvas(16, 16);
    QPainter p(&img);
    begin(p);
    // A ring of radius 4.5 centred at 6.5, 6.5, with a handle from 10, 10 to 14, 14, both drawn in
    // a darker grey.
    p.setPen(QPen(kGrey.darker(120), 1.8, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(6.5, 6.5), 4.5, 4.5);
    p.drawLine(QPointF(10, 10), QPointF(14, 14));
    return img;
}

// A green rounded tile inset 4 pixels in a 72-pixel square, with a box drawn in isometric view:
// its two front faces meet at x = 36, the lid is a diamond above them, and a green line marks the
// front edge.
QImage defaultAppIcon()
{
    QImage img = canvas(72, 72);
    QPainter p(&img);
    begin(p);
    QLinearGradient g(0, 0, 0, 72);
    g.setColorAt(0, QColor(178, 226, 110));
    g.setColorAt(1, QColor(104, 176, 40));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(QRectF(4, 4, 64, 64), 14, 14);
    // A generic package: a box with its lid open.
    p.setBrush(QColor(255, 255, 255, 235));
    QPainterPath box;
    box.moveTo(20, 30);
    box.lineTo(36, 38);
    box.lineTo(52, 30);
    box.lineTo(52, 50);
    box.lineTo(36, 58);
    box.lineTo(20, 50);
    box.closeSubpath();
    p.drawPath(box);
    // The lid is more transparent than the body, so the two faces read as separate.
    p.setBrush(QColor(255, 255, 255, 170));
    QPainterPath lid;
    lid.moveTo(20, 30);
    lid.lineTo(36, 22);
    lid.lineTo(52, 30);
    lid.lineTo(36, 38);
    lid.closeSubpath();
    p.drawPath(lid);
    p.setPen(QPen(QColor(104, 176, 40), 1.5));
    p.drawLine(QPointF(36, 38), QPointF(36, 58));
    return img;
}

// A phone body with a screen; the screen's content is drawn by content().
void drawPhone(QPainter &p, const QRectF &r, const std::function<void(QPainter &, const QRectF &)> &content)
{
    // save and restore bracket the clip set below, so callers can draw outside the screen again
    // afterwards.
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 40));
    // The shadow is drawn first, offset 2 right and 3 down, so the body covers all of it except
    // the lower right edge.
    p.drawRoundedRect(r.translated(2, 3), 14, 14);
    QLinearGradient g(r.topLeft(), r.bottomRight());
    g.setColorAt(0, QColor(70, 78, 88));
    g.setColorAt(1, QColor(36, 40, 46));
    p.setBrush(g);
    p.drawRoundedRect(r, 14, 14);
    // The screen is inset 7 at the sides, 22 at the top for the speaker slot and 26 at the bottom
    // for the button.
    const QRectF screen = r.adjusted(7, 22, -7, -26);
    p.setBrush(Qt::white);
    p.drawRect(screen);
    p.setBrush(QColor(120, 128, 138));
    p.drawRoundedRect(QRectF(r.center().x() - 12, r.y() + 9, 24, 4), 2, 2);
    p.drawEllipse(QPointF(r.center().x(), r.bottom() - 13), 6, 6);
    // The clip keeps content that overflows, such as the dimming layer in the third wizard screen,
    // inside the screen.
    p.setClipRect(screen);
    content(p, screen);
    p.restore();
}

void screenHeader(QPainter &p, const QRectF &s, const QString &title)
{
    p.setPen(Qt::NoPen);
    p.setBrush(kBlue);
    // A 22-pixel bar; callers place list rows from s.y() + 22, so the rows start just below it.
    p.drawRect(QRectF(s.x(), s.y(), s.width(), 22));
    p.setPen(Qt::white);
    p.setFont(font(11, true));
    p.drawText(QRectF(s.x() + 6, s.y(), s.width() - 6, 22), Qt::AlignVCenter | Qt::AlignLeft, title);
}

// toggle -1 draws no switch, 0 an off switch with its knob on the left, and 1 a green on switch
// with its knob on the right. The text leaves 30 pixels on the right for the switch.
void listRow(QPainter &p, const QRectF &row, const QString &text, bool highlight, int toggle = -1)
{
    if (highlight) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 240, 180));
        p.drawRect(row);
    }
    p.setPen(QColor(225, 228, 232));
    p.drawLine(row.bottomLeft(), row.bottomRight());
    p.setPen(highlight ? kInk : kGrey.darker(130));
    p.setFont(font(10, highlight));
    p.drawText(row.adjusted(6, 0, -30, 0), Qt::AlignVCenter | Qt::AlignLeft, text);
    if (toggle >= 0) {
        // A 22 by 12 track, 6 in from the row's right edge and centred vertically.
        const QRectF t(row.right() - 28, row.center().y() - 6, 22, 12);
        p.setPen(Qt::NoPen);
        p.setBrush(toggle ? kGreen : QColor(200, 204, 208));
        p.drawRoundedRect(t, 6, 6);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(toggle ? t.right() - 6 : t.left() + 6, t.center().y()), 5, 5);
    }
}

void drawCable(QPainter &p, const QPointF &from, const QPointF &to)
{
    QPainterPath cable(from);
    // Both control points lie below their ends, so the cable sags between them; the plug is a
    // small box at the starting point.
    cable.cubicTo(from + QPointF(60, 40), to + QPointF(-60, 50), to);
    p.setPen(QPen(QColor(90, 96, 104), 4, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawPath(cable);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(130, 136, 144));
    p.drawRoundedRect(QRectF(from.x() - 10, from.y() - 5, 14, 10), 2, 2);
}

// A computer waiting for a phone on the left, a cable across, and a phone on the right with USB
// debugging switched on, marked by a check.
QImage helpMain()
{
    QImage img = canvas(560, 290, Qt::white);
    QPainter p(&img);
    begin(p);
    QLinearGradient bg(0, 0, 0, 290);
    bg.setColorAt(0, QColor(246, 250, 254));
    bg.setColorAt(1, kPaper);
    p.fillRect(img.rect(), bg);

    // The computer.
    const QRectF monitor(40, 46, 230, 150);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(54, 60, 68));
    p.drawRoundedRect(monitor, 10, 10);
    const QRectF pcScreen = monitor.adjusted(10, 10, -10, -12);
    QLinearGradient sg(pcScreen.topLeft(), pcScreen.bottomLeft());
    sg.setColorAt(0, QColor(110, 190, 240));
    sg.setColorAt(1, kDeepBlue);
    p.setBrush(sg);
    p.drawRect(pcScreen);
    // The mark is centred horizontally and its centre raised 8 pixels above the screen centre,
    // leaving room for the caption beneath it.
    drawMark(p, QRectF(pcScreen.center().x() - 30, pcScreen.center().y() - 38, 60, 60));
    p.setPen(Qt::white);
    p.setFont(font(13, true));
    p.drawText(QRectF(pcScreen.x(), pcScreen.bottom() - 34, pcScreen.width(), 24), Qt::AlignCenter,
               QStringLiteral("等待手机连接"));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(150, 156, 164));
    // The neck and foot of the stand under the monitor.
    p.drawRect(QRectF(monitor.center().x() - 14, monitor.bottom(), 28, 26));
    p.drawRoundedRect(QRectF(monitor.center().x() - 60, monitor.bottom() + 24, 120, 9), 4, 4);

    // The phone with USB debugging being switched on.
    const QRectF phone(390, 24, 120, 230);
    // The cable runs from just right of the monitor's lower right corner to the bottom centre of
    // the phone.
    drawCable(p, QPointF(monitor.right() + 8, monitor.bottom() - 20), QPointF(phone.center().x(), phone.bottom()));
    drawPhone(p, phone, [](QPainter &p, const QRectF &s) {
        screenHeader(p, s, QStringLiteral("开发者选项"));
        const qreal h = 26;
        // Only the first row is highlighted and switched on; the rows below are shown off.
        listRow(p, QRectF(s.x(), s.y() + 22, s.width(), h), QStringLiteral("USB调试"), true, 1);
        listRow(p, QRectF(s.x(), s.y() + 22 + h, s.width(), h), QStringLiteral("保持唤醒"), false, 0);
        listRow(p, QRectF(s.x(), s.y() + 22 + 2 * h, s.width(), h), QStringLiteral("模拟位置"), false, 0);
        listRow(p, QRectF(s.x(), s.y() + 22 + 3 * h, s.width(), h), QStringLiteral("显示触摸"), false, 0);
    });

    // USB symbol and the hint arrow.
    p.setPen(QPen(kBlue, 3, Qt::SolidLine, Qt::RoundCap));
    p.setFont(font(18, true));
    p.drawText(QRectF(285, 200, 90, 30), Qt::AlignCenter, QStringLiteral("USB"));
    // The check sits over the phone's upper right edge.
    drawCheck(p, QRectF(498, 56, 26, 26), QColor(92, 184, 48));
    return img;
}

// A pill-shaped chip with a numbered circle inset 5 pixels at its left. Active chips are blue with
// white text, and the rest are grey.
void stepChip(QPainter &p, const QRectF &r, int number, const QString &text, bool active)
{
    p.setPen(Qt::NoPen);
    p.setBrush(active ? kBlue : QColor(222, 228, 234));
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    const QRectF circle(r.x() + 5, r.y() + 5, r.height() - 10, r.height() - 10);
    p.setBrush(active ? Qt::white : QColor(180, 186, 192));
    p.drawEllipse(circle);
    p.setPen(active ? kBlue : Qt::white);
    p.setFont(font(13, true));
    p.drawText(circle, Qt::AlignCenter, QString::number(number));
    p.setPen(active ? Qt::white : QColor(120, 126, 132));
    p.setFont(font(13, active));
    // The left inset of height minus 2 starts the label area 3 pixels past the circle's right
    // edge.
    p.drawText(r.adjusted(r.height() - 2, 0, -8, 0), Qt::AlignCenter, text);
}

QImage stepImage()
{
    QImage img = canvas(420, 44);
    QPainter p(&img);
    begin(p);
    const QStringList names{QStringLiteral("打开USB调试"), QStringLiteral("下载安装驱动"), QStringLiteral("连接成功")};
    for (int i = 0; i < 3; ++i) {
        // Chips are 122 wide and placed every 140 pixels, so an arrow fits in the 18-pixel gap
        // after each of the first two.
        const QRectF chip(4 + i * 140, 6, 122, 32);
        stepChip(p, chip, i + 1, names.at(i), i == 0);
        if (i < 2) {
            p.setPen(QPen(kGrey, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            const qreal x = chip.right() + 5;
            p.drawLine(QPointF(x, 22), QPointF(x + 8, 22));
            p.drawLine(QPointF(x + 4, 18), QPointF(x + 8, 22));
            p.drawLine(QPointF(x + 4, 26), QPointF(x + 8, 22));
        }
    }
    return img;
}

// Three phones, 136 pixels apart, each with a numbered badge: the settings list with the developer
// entry highlighted, the debugging row still off, then the switch on beneath a confirmation box.
QImage wizardDebugSteps()
{
    QImage img = canvas(420, 230, Qt::white);
    QPainter p(&img);
    begin(p);
    p.fillRect(img.rect(), QColor(248, 251, 254));
    const qreal w = 104, h = 196, top = 16;
    // Badges are drawn after all three phones, so they sit on top of the phones' upper edges.
    auto badge = [&p](qreal x, int n) {
        p.setPen(Qt::NoPen);
        p.setBrush(kGreen);
        p.drawEllipse(QPointF(x, 18), 11, 11);
        p.setPen(Qt::white);
        p.setFont(font(12, true));
        p.drawText(QRectF(x - 11, 7, 22, 22), Qt::AlignCenter, QString::number(n));
    };
    const qreal xs[3] = {22, 158, 294};
    drawPhone(p, QRectF(xs[0], top, w, h), [](QPainter &p, const QRectF &s) {
        screenHeader(p, s, QStringLiteral("设置"));
        const QStringList rows{QStringLiteral("无线和网络"), QStringLiteral("声音"), QStringLiteral("显示"),
                               QStringLiteral("应用程序"), QStringLiteral("开发者选项")};
        for (int i = 0; i < rows.size(); ++i)
            listRow(p, QRectF(s.x(), s.y() + 22 + i * 24, s.width(), 24), rows.at(i), i == 4);
    });
    drawPhone(p, QRectF(xs[1], top, w, h), [](QPainter &p, const QRectF &s) {
        screenHeader(p, s, QStringLiteral("开发者选项"));
        listRow(p, QRectF(s.x(), s.y() + 22, s.width(), 24), QStringLiteral("USB调试"), true, 0);
        listRow(p, QRectF(s.x(), s.y() + 46, s.width(), 24), QStringLiteral("保持唤醒"), false, 0);
        listRow(p, QRectF(s.x(), s.y() + 70, s.width(), 24), QStringLiteral("模拟位置"), false, 0);
    });
    drawPhone(p, QRectF(xs[2], top, w, h), [](QPainter &p, const QRectF &s) {
        screenHeader(p, s, QStringLiteral("开发者选项"));
        listRow(p, QRectF(s.x(), s.y() + 22, s.width(), 24), QStringLiteral("USB调试"), false, 1);
        // Translucent black, clipped to the screen, dims the list behind the confirmation box.
        p.fillRect(s, QColor(0, 0, 0, 90));
        const QRectF box(s.x() + 5, s.center().y() - 34, s.width() - 10, 68);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawRoundedRect(box, 4, 4);
        p.setPen(kInk);
        p.setFont(font(9, true));
        p.drawText(box.adjusted(4, 4, -4, -30), Qt::AlignCenter | Qt::TextWordWrap,
                   QStringLiteral("允许USB调试吗？"));
        const QRectF okBtn(box.center().x() - 22, box.bottom() - 24, 44, 18);
        p.setBrush(kBlue);
        p.drawRoundedRect(okBtn, 3, 3);
        p.setPen(Qt::white);
        p.drawText(okBtn, Qt::AlignCenter, QStringLiteral("确定"));
    });
    for (int i = 0; i < 3; ++i)
        badge(xs[i] + 4, i + 1);
    // Arrows between the screens.
    p.setPen(QPen(kBlue, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // The screens are 104 wide and 136 apart, so each 32-pixel gap holds a 16-pixel arrow starting
    // 8 pixels in.
    for (int i = 0; i < 2; ++i) {
        const qreal x = xs[i] + w + 8;
        p.drawLine(QPointF(x, 114), QPointF(x + 16, 114));
        p.drawLine(QPointF(x + 10, 108), QPointF(x + 16, 114));
        p.drawLine(QPointF(x + 10, 120), QPointF(x + 16, 114));
    }
    return img;
}

// A desktop dialog as the user meets it during a driver install.
void drawDesktopDialog(QPainter &p, const QRectF &r, const QString &title)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 35));
    p.drawRoundedRect(r.translated(3, 4), 6, 6);
    p.setBrush(Qt::white);
    p.setPen(QPen(QColor(190, 198, 208), 1));
    p.drawRoundedRect(r, 6, 6);
    // The gradient spans only the 28-pixel title bar.
    QLinearGradient g(r.topLeft(), QPointF(r.x(), r.y() + 28));
    g.setColorAt(0, QColor(92, 170, 228));
    g.setColorAt(1, kBlue);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    QPainterPath head;
    // A rounded rectangle joined with a plain one over its lower half rounds only the top corners,
    // and simplified() merges them into one outline without a seam.
    head.addRoundedRect(QRectF(r.x(), r.y(), r.width(), 28), 6, 6);
    head.addRect(QRectF(r.x(), r.y() + 14, r.width(), 14));
    p.drawPath(head.simplified());
    p.setPen(Qt::white);
    p.setFont(font(12, true));
    p.drawText(QRectF(r.x() + 10, r.y(), r.width() - 20, 28), Qt::AlignVCenter | Qt::AlignLeft, title);
}

// A new-hardware wizard with three radio options, the third of them chosen, spaced 22 pixels
// apart.
QImage wizardPrompt()
{
    QImage img = canvas(380, 160);
    QPainter p(&img);
    begin(p);
    const QRectF r(6, 6, 364, 144);
    drawDesktopDialog(p, r, QStringLiteral("找到新的硬件向导"));
    p.setPen(kInk);
    p.setFont(font(12));
    p.drawText(QRectF(r.x() + 16, r.y() + 36, r.width() - 32, 20), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("是否连接到网络以搜索软件？"));
    const QStringList options{QStringLiteral("是，仅这一次"), QStringLiteral("是，这一次和每次连接设备时"),
                              QStringLiteral("否，暂时不")};
    for (int i = 0; i < options.size(); ++i) {
        const bool chosen = i == 2;
        const QPointF c(r.x() + 26, r.y() + 70 + i * 22);
        p.setPen(QPen(chosen ? kBlue : kGrey, 1.5));
        p.setBrush(Qt::white);
        p.drawEllipse(c, 6, 6);
        // The chosen option gets a filled inner dot and bold text.
        if (chosen) {
            p.setPen(Qt::NoPen);
            p.setBrush(kBlue);
            p.drawEllipse(c, 3, 3);
        }
        p.setPen(chosen ? kInk : kGrey.darker(130));
        p.setFont(font(12, chosen));
        p.drawText(QRectF(c.x() + 12, c.y() - 10, 260, 20), Qt::AlignLeft | Qt::AlignVCenter, options.at(i));
    }
    // The button is pinned 86 pixels from the dialog's right edge and 32 from its bottom.
    const QRectF next(r.right() - 86, r.bottom() - 32, 72, 24);
    p.setPen(QPen(kBlue, 1));
    p.setBrush(QColor(232, 244, 252));
    p.drawRoundedRect(next, 4, 4);
    p.setPen(kInk);
    p.drawText(next, Qt::AlignCenter, QStringLiteral("下一步"));
    return img;
}

// A driver install dialog with the mark, a title, a device name and a progress bar.
QImage wizardInstalling()
{
    QImage img = canvas(380, 160);
    QPainter p(&img);
    begin(p);
    const QRectF r(6, 6, 364, 144);
    drawDesktopDialog(p, r, QStringLiteral("设备驱动程序安装"));
    drawMark(p, QRectF(r.x() + 18, r.y() + 44, 44, 44));
    p.setPen(kInk);
    p.setFont(font(13, true));
    p.drawText(QRectF(r.x() + 76, r.y() + 42, 270, 22), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("正在安装设备驱动程序软件"));
    p.setFont(font(12));
    p.setPen(kGrey.darker(140));
    p.drawText(QRectF(r.x() + 76, r.y() + 66, 270, 20), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Android ADB Interface"));
    const QRectF bar(r.x() + 76, r.y() + 96, 260, 12);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(222, 228, 234));
    p.drawRoundedRect(bar, 6, 6);
    p.setBrush(kGreen);
    // The fill covers 0.62 of the 260-pixel bar, about 161 pixels.
    p.drawRoundedRect(QRectF(bar.x(), bar.y(), bar.width() * 0.62, bar.height()), 6, 6);
    return img;
}

QImage driverProgress()
{
    QImage img = canvas(300, 16);
    QPainter p(&img);
    begin(p);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(222, 228, 234));
    p.drawRoundedRect(QRectF(0, 2, 300, 12), 6, 6);
    QLinearGradient g(0, 0, 300, 0);
    g.setColorAt(0, QColor(178, 226, 110));
    g.setColorAt(1, QColor(104, 176, 40));
    // The gradient covers the whole 300-pixel track, so the bar reads as filled; the stripes give
    // the sense of motion.
    p.setBrush(g);
    p.drawRoundedRect(QRectF(0, 2, 300, 12), 6, 6);
    // Diagonal stripes say "in progress".
    p.setClipRect(QRectF(0, 2, 300, 12));
    p.setBrush(QColor(255, 255, 255, 55));
    // Each stripe is a right-leaning parallelogram 8 pixels wide, repeated every 16. Starting at
    // -12 lets the first one enter from the left edge, and the clip trims the stripes at both
    // ends.
    for (int x = -12; x < 300; x += 16) {
        QPainterPath stripe;
        stripe.moveTo(x, 14);
        stripe.lineTo(x + 8, 14);
        stripe.lineTo(x + 18, 2);
        stripe.lineTo(x + 10, 2);
        stripe.closeSubpath();
        p.drawPath(stripe);
    }
    return img;
}

} // namespace

// Draws every picture into the folder named by the first argument, or into Resources when none is
// given, creating that folder and its icons subfolder first.
int main(int argc, char *argv[])
{
    // The offscreen platform lets this run without a display. It must be set before
    // QGuiApplication is created, and fonts and painting need that object.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    outDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("Resources");
    QDir().mkpath(outDir);

    save(mark(256), QStringLiteral("icon.png"));
    // The desktop's icon theme picks the size it draws; each is drawn at its
    // own size rather than scaled from the large one, so small ones stay sharp
    // (256 is icon.png).
    QDir().mkpath(outDir + QStringLiteral("/icons"));
    for (int size : {16, 22, 24, 32, 48, 64, 128})
        save(mark(size), QStringLiteral("icons/lumbra-%1.png").arg(size));
    // A 64-pixel mark, written in whatever format save picks from the .ico suffix.
    save(mark(64), QStringLiteral("icon.ico"));
    save(mark(32), QStringLiteral("title-logo.png"));
    save(okIcon(), QStringLiteral("ok.png"));
    save(gear(16, Qt::white), QStringLiteral("help-settings.png"));
    save(titleButton(false, false), QStringLiteral("btn-min.png"));
    save(titleButton(false, true), QStringLiteral("btn-min-hover.png"));
    save(titleButton(true, false), QStringLiteral("btn-close.png"));
    save(titleButton(true, true), QStringLiteral("btn-close-hover.png"));
    save(searchIcon(), QStringLiteral("search.png"));
    save(defaultAppIcon(), QStringLiteral("default_app_icon.png"));
    save(helpMain(), QStringLiteral("help-main-normal.png"));
    save(stepImage(), QStringLiteral("step1.png"));
    save(wizardDebugSteps(), QStringLiteral("wizard1.png"));
    save(wizardPrompt(), QStringLiteral("wizard4.png"));
    save(wizardInstalling(), QStringLiteral("wizard7.png"));
    save(driverProgress(), QStringLiteral("driver_progress.png"));
    // Returns 0 even when a save failed; failures show only on stderr.
    return 0;
}
