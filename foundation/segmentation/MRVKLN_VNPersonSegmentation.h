#pragma once

#include "Error.h"
#include "MRVKLN_VNImage.h"

#include <QImage>
#include <QLatin1String>
#include <QString>

#include <memory>

// Person segmentation on this system: the selfie-segmentation models, converted to ONNX when the
// program is built, run by OpenCV's dnn module on the CPU. It is the engine behind
// MRVKLN_VNImage's backend slot (the person and scene cut-outs, the filter's person masks).
//
// A landscape picture goes to the 16:9 model, a portrait or square one to the square model, each
// letterboxed so that nobody is stretched. The mask comes back per quality level: 0 (accurate) at
// the picture's size with its edges refined against the picture, 1 (balanced) refined at a working
// size, 2 (fast) at the model's resolution; callers stretch a mask over the picture.
class MRVKLN_VNPersonSegmentation
{
public:
    // The models' folder inside the program's resources, and their files.
    static inline constexpr QLatin1String kModelFolder{"segmentation"};
    static inline constexpr QLatin1String kSquareModelFile{"selfie_segmentation.onnx"};
    static inline constexpr QLatin1String kLandscapeModelFile{"selfie_segmentation_landscape.onnx"};
    // A model file larger than this is not one of ours.
    static constexpr qint64 kMaxModelBytes = 8 << 20;
    // Longest side of the refined mask of quality 1 and of the refinement of quality 0.
    static constexpr int kBalancedEdge = 1024;
    static constexpr int kAccurateEdge = 1536;

    static const QString kErrorDomain;             // "VNErrorDomain"
    static constexpr qint64 kModelUnusable = 15;   // a model missing or damaged
    static constexpr qint64 kSegmentationFailed = 9;

    // Loads both models from the folder and checks that each answers with a mask of its shape;
    // null with the reason when either is missing or damaged.
    static std::shared_ptr<const MRVKLN_VNPersonSegmentation> load(const QString& folder, Error* error = nullptr);
    // The models' folder among the program's resources.
    static QString modelFolder();
    // Loads the models from the program's resources and registers them as MRVKLN_VNImage's
    // backend; without them it logs why and leaves the slot empty (no segmentation on this
    // station). Answers whether the backend is registered.
    static bool install();

    // The backend that answers person-segmentation requests (and requests naming no class, this
    // system having no foreground-instance masks) with this engine's mask.
    static MRVKLN_VNImage::Backend backendFor(const std::shared_ptr<const MRVKLN_VNPersonSegmentation>& engine);

    // The people of an upright picture as a grey mask (Format_Grayscale8, white where a person
    // is); null with the reason when the picture cannot be segmented. Thread-safe.
    QImage personMask(const QImage& picture, unsigned quality, Error* error = nullptr) const;

    ~MRVKLN_VNPersonSegmentation();
    MRVKLN_VNPersonSegmentation(const MRVKLN_VNPersonSegmentation&) = delete;
    MRVKLN_VNPersonSegmentation& operator=(const MRVKLN_VNPersonSegmentation&) = delete;

    struct Private;

private:
    explicit MRVKLN_VNPersonSegmentation(std::unique_ptr<Private> d);
    std::unique_ptr<Private> d;
};
