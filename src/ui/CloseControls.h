#pragma once

class QDialogButtonBox;
class QPushButton;
class QWidget;

/// The ways to close a window of its own that need no window manager (whose frame would
/// otherwise be the only one): a Close button at the foot of the window, Escape and Ctrl+W.
namespace CloseControls {

/// Adds them to the window; its layout (a vertical one made when it has none) takes the
/// button row, named "closeButtons".
QDialogButtonBox* add(QWidget* window);
/// The Close button that add() gave the window; null when it has none.
QPushButton* closeButton(const QWidget* window);

}
