/*
 * Supplies ContentStripView with the news strip's fixed layout and an object name, adding no other
 * behaviour.
 */
#pragma once

#include "Moudule/PictureLoop/ContentStripView.h"

// The news strip (810 x 160): one row of five 128 x 105 tiles.
class QVNewsCollectionView : public ContentStripView
{
    Q_OBJECT
public:
    // Static, so the base constructor can take it before this object's members exist.
    static constexpr Layout kLayout{{810, 160}, {128, 105}, 16, 55, 16, 55, 10};

    explicit QVNewsCollectionView(const ContentContext &context, QWidget *parent = nullptr)
        : ContentStripView(context, kLayout, parent)
    {
        setObjectName(QStringLiteral("newsCollectionView"));
    }
    // Without a parent, the caller owns the returned strip and must delete it.
    static QVNewsCollectionView *loadNewsCollectionView(const ContentContext &context, QWidget *parent = nullptr)
    {
        return new QVNewsCollectionView(context, parent);
    }
};
