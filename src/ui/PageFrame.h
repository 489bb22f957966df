#pragma once
// The look every page shares: gradient side panels, border pieces, and a framed white centre
// with a 19-pixel top strip and a 23-pixel bottom strip. Pages put their content in Content().

#include <QWidget>

class TGradientPanel;

class TPageFrame : public QWidget {
    Q_OBJECT
public:
    explicit TPageFrame(QWidget* parent);

    TGradientPanel* LeftPanel;
    QWidget* LeftBorderPanel;
    QWidget* CenterPanel;
    QWidget* CenterTopPanel;
    QWidget* CenterBottomPanel;
    QWidget* RightBorderPanel;
    TGradientPanel* RightPanel;

    // The white area between the two strips.
    QRect ContentRect() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    // Width of each side panel for the page's width: 350, less where the centre needs the room.
    virtual int SideWidth(int pageWidth) const;
    // Called after every layout change with the new content rectangle (in CenterPanel).
    virtual void CenterPanelResize() {}

private:
    QWidget* CreateBorderPanel(const QString& name, const QString& side, int width);
};
