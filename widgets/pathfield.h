#pragma once
// A read-only field that shows a path: cut in the middle when it is longer
// than the field (the start and the file or folder name stay readable), the
// whole path as its tool tip.
#include <QLineEdit>

class PathField : public QLineEdit
{
    Q_OBJECT
public:
    explicit PathField(QWidget *parent = nullptr);

    void setPath(const QString &path);
    QString path() const { return m_path; }

    // path as it fits into width pixels of text in metrics' font.
    static QString elided(const QString &path, const QFontMetrics &metrics, int width);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void showPath();

    QString m_path;
};
