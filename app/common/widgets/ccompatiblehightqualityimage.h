#pragma once
// A list of images kept together (the screen-capture window record holds
// one); no operations.
#include <QImage>

#include <vector>

struct CCompatibleHightQualityImage {
    std::vector<QImage> images;
};
