#!/usr/bin/python3
"""Runs a person-segmentation TFLite model in plain numpy, straight from the TFLite graph (NHWC), so
that the converted ONNX file can be checked against the model it came from.

Usage: tflite_run.py MODEL.tflite INPUT.f32 OUTPUT.f32
INPUT holds the model's input as raw little-endian floats (1 x H x W x 3, RGB in [0, 1]); OUTPUT
receives its output the same way (1 x H x W x 1)."""

import sys

import numpy as np

import tflite_graph as tg


def pad(x, op, kernel, dilation=(1, 1)):
    if op.options["padding"] == tg.VALID:
        return x
    (t, b), (l, r) = (tg.same_padding(x.shape[1 + a], kernel[a], op.options["stride"][a], dilation[a]) for a in (0, 1))
    return np.pad(x, ((0, 0), (t, b), (l, r), (0, 0)))


def taps(x, kernel, stride, dilation, out_shape):
    """Every kernel tap (i, j) with the strided window of x it multiplies."""
    _, oh, ow, _ = out_shape
    for i in range(kernel[0]):
        for j in range(kernel[1]):
            y0, x0 = i * dilation[0], j * dilation[1]
            yield i, j, x[:, y0:y0 + (oh - 1) * stride[0] + 1:stride[0], x0:x0 + (ow - 1) * stride[1] + 1:stride[1], :]


def activate(x, act):
    return {tg.ACT_NONE: x, tg.ACT_RELU: np.maximum(x, 0), tg.ACT_RELU6: np.clip(x, 0, 6)}[act]


def resize_bilinear(x, size, o):
    def axis(n_in, n_out):
        if o["align_corners"] and n_out > 1:
            pos = np.arange(n_out) * (n_in - 1) / (n_out - 1)
        elif o["half_pixel"]:
            pos = np.maximum((np.arange(n_out) + 0.5) * n_in / n_out - 0.5, 0)
        else:
            pos = np.arange(n_out) * n_in / n_out
        low = np.minimum(np.floor(pos).astype(int), n_in - 1)
        return low, np.minimum(low + 1, n_in - 1), (pos - low).astype(np.float32)
    (y0, y1, fy), (x0, x1, fx) = axis(x.shape[1], size[0]), axis(x.shape[2], size[1])
    fy, fx = fy[None, :, None, None], fx[None, None, :, None]
    top = x[:, y0][:, :, x0] * (1 - fx) + x[:, y0][:, :, x1] * fx
    bottom = x[:, y1][:, :, x0] * (1 - fx) + x[:, y1][:, :, x1] * fx
    return top * (1 - fy) + bottom * fy


def run(model, image):
    values = {model.inputs[0]: image}
    value = lambda i: values[i] if i in values else model.constant(i)
    for op in model.operators:
        o, x, shape_out = op.options, value(op.inputs[0]), model.tensors[op.outputs[0]].shape
        if op.kind == tg.DEQUANTIZE:
            continue  # constants are read dequantized
        if op.kind == tg.CONV_2D:
            w, b = value(op.inputs[1]), value(op.inputs[2])
            y = np.zeros(shape_out, np.float32) + b
            for i, j, window in taps(pad(x, op, w.shape[1:3], o["dilation"]), w.shape[1:3], o["stride"], o["dilation"], shape_out):
                y += np.einsum("nhwc,oc->nhwo", window, w[:, i, j, :], optimize=True)
            y = activate(y, o["act"])
        elif op.kind == tg.DEPTHWISE_CONV_2D:
            w, b = value(op.inputs[1]), value(op.inputs[2])
            if o["multiplier"] not in (0, 1):
                raise tg.ModelError("depth multiplier %d" % o["multiplier"])
            y = np.zeros(shape_out, np.float32) + b
            for i, j, window in taps(pad(x, op, w.shape[1:3], o["dilation"]), w.shape[1:3], o["stride"], o["dilation"], shape_out):
                y += window * w[0, i, j, :]
            y = activate(y, o["act"])
        elif op.kind == tg.TRANSPOSE_CONV_BIAS:
            w, b = value(op.inputs[1]), value(op.inputs[2])  # OHWI
            sh, sw = o["stride"]
            n, h, wd, _ = x.shape
            full = np.zeros((n, (h - 1) * sh + w.shape[1], (wd - 1) * sw + w.shape[2], w.shape[0]), np.float32)
            for i in range(w.shape[1]):
                for j in range(w.shape[2]):
                    full[:, i:i + (h - 1) * sh + 1:sh, j:j + (wd - 1) * sw + 1:sw, :] += np.einsum("nhwc,oc->nhwo", x, w[:, i, j, :])
            top, left = (full.shape[1] - shape_out[1]) // 2, (full.shape[2] - shape_out[2]) // 2
            y = full[:, top:top + shape_out[1], left:left + shape_out[2], :] + b
        elif op.kind in (tg.AVERAGE_POOL_2D, tg.MEAN):
            y = x.mean(axis=(1, 2), keepdims=True)
        elif op.kind in (tg.ADD, tg.MUL):
            a, b = value(op.inputs[0]), value(op.inputs[1])
            y = activate(a + b if op.kind == tg.ADD else a * b, o["act"])
        elif op.kind == tg.LOGISTIC:
            y = 1 / (1 + np.exp(-np.clip(x, -88, 88)))
        elif op.kind == tg.RELU:
            y = np.maximum(x, 0)
        elif op.kind == tg.HARD_SWISH:
            y = x * np.clip(x + 3, 0, 6) / 6
        elif op.kind == tg.RESIZE_BILINEAR:
            y = resize_bilinear(x, value(op.inputs[1]), o)
        else:
            raise tg.ModelError("operator %s is not supported" % (op.kind,))
        if tuple(y.shape) != tuple(shape_out):
            raise tg.ModelError("operator %s gave %s, the graph says %s" % (op.kind, y.shape, shape_out))
        values[op.outputs[0]] = y.astype(np.float32)
    return values[model.outputs[0]]


def main(argv):
    if len(argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    try:
        model = tg.Model(argv[1])
        shape = model.tensors[model.inputs[0]].shape
        image = np.fromfile(argv[2], dtype="<f4", count=int(np.prod(shape)) + 1)
        if image.size != int(np.prod(shape)):
            raise tg.ModelError("%s holds %d values, the model takes %s" % (argv[2], image.size, shape))
        run(model, image.reshape(shape)).astype("<f4").tofile(argv[3])
    except (tg.ModelError, OSError) as e:
        sys.stderr.write("tflite_run: %s\n" % e)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
