/*
 * Fixes the layout of the video strip and hands it to ContentStripView, which does the rest.
 */
#pragma once

#include "Moudule/PictureLoop/ContentStripView.h"

// The video strip (810 x 103): one row of three 223 x 83 tiles.
class QVVedioCollectionView : public ContentStripView
{
    Q_OBJECT
public:
    static constexpr Layout kLayout{{810, 103}, {223, 83}, 10, 55, 30, 55, 10};

    explicit QVVedioCollectionView(const ContentContext &context, QWidget *parent = nullptr)
        : ContentStripView(context, kLayout, parent)
    {
        setObjectName(QStringLiteral("vedioCollectionView"));
    }
    // Same as calling the constructor: with a null parent, the caller has to delete the widget.
    static QVVedioCollectionView *loadVedioCollectionView(const ContentContext &context, QWidget *parent = nullptr)
    {
        return new QVVedioCollectionView(context, parent);
    }
};
