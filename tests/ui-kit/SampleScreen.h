#pragma once

#include <QWidget>

// A small sign-in form built the way screens are built: rows and columns as layouts with the designs'
// fixed sizes, the input fields placed over their backdrop by bottom-left frames, the interface font at
// design sizes and the artwork by name. Used by the text-clip and screenshot tests.
class SampleScreen : public QWidget
{
    Q_OBJECT
public:
    explicit SampleScreen(QWidget *parent = nullptr);
};
