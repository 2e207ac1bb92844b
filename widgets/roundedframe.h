#pragma once
class QWidget;

// Every top-level window and dialog wears the same rounded outline: the corner
// radius grows with the width so large windows don't look boxy.
int roundedFrameRadius(int width);

// Masks the widget to a rounded rectangle of its current size and puts the
// blue outline in front of its style sheet (keyed by its object name).
void setRoundedFrame(QWidget *widget);
