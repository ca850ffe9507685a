#!/usr/bin/python3
"""Converts a person-segmentation TFLite model into an ONNX file that OpenCV 4.6's dnn module reads:
opset 11, input "image" of RGB in [0, 1] as NCHW, output "mask" of one probability per pixel (NCHW).

Usage: tflite_to_onnx.py MODEL.tflite OUT.onnx
Run it with /usr/bin/python3, which sees Debian's python3-onnx, python3-flatbuffers and python3-numpy."""

import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

import tflite_graph as tg


class Converter:
    def __init__(self, model):
        self.model = model
        self.nodes, self.initializers, self.count = [], [], 0

    def name(self, index):
        return "t%d" % index

    def fresh(self, stem):
        self.count += 1
        return "%s_%d" % (stem, self.count)

    def const(self, stem, value):
        name = self.fresh(stem)
        self.initializers.append(numpy_helper.from_array(np.asarray(value), name))
        return name

    def node(self, kind, inputs, output=None, **attributes):
        output = output or self.fresh(kind.lower())
        self.nodes.append(helper.make_node(kind, inputs, [output], **attributes))
        return output

    def relu6(self, x, output=None):
        # Clip with its limits as inputs (opset 11) is refused by OpenCV 4.6: Relu(x) - Relu(x - 6).
        high = self.node("Relu", [self.node("Add", [x, self.const("minus6", np.float32(-6))])])
        return self.node("Sub", [self.node("Relu", [x]), high], output)

    def activate(self, x, act, output):
        if act == tg.ACT_NONE:
            return self.node("Identity", [x], output)
        if act == tg.ACT_RELU:
            return self.node("Relu", [x], output)
        if act == tg.ACT_RELU6:
            return self.relu6(x, output)
        raise tg.ModelError("fused activation %d is not supported" % act)

    def operand(self, index):
        """An input of an elementwise operator: a value of the graph, or a constant turned NCHW."""
        value = self.model.constant(index)
        if value is None:
            return self.name(index)
        if value.ndim == 4:
            value = value.transpose(0, 3, 1, 2)
        return self.const("c", value.astype(np.float32))

    def pads(self, op, kernel, dilation=(1, 1)):
        _, height, width, _ = self.model.tensors[op.inputs[0]].shape
        if op.options["padding"] == tg.VALID:
            return [0, 0, 0, 0]
        top, bottom = tg.same_padding(height, kernel[0], op.options["stride"][0], dilation[0])
        left, right = tg.same_padding(width, kernel[1], op.options["stride"][1], dilation[1])
        return [top, left, bottom, right]

    def convert(self, op):
        m, o, x, out = self.model, op.options, self.name(op.inputs[0]), self.name(op.outputs[0])
        shape_in = m.tensors[op.inputs[0]].shape
        if op.kind == tg.DEQUANTIZE:
            if m.constant(op.inputs[0]) is None:
                raise tg.ModelError("DEQUANTIZE of a value that is not a constant")
            return  # folded into the constants that use it
        if op.kind in (tg.CONV_2D, tg.DEPTHWISE_CONV_2D):
            kernel, bias = m.constant(op.inputs[1]), m.constant(op.inputs[2])
            if kernel is None or bias is None:
                raise tg.ModelError("convolution without constant weights")
            if op.kind == tg.CONV_2D:
                weights, group = kernel.transpose(0, 3, 1, 2), 1  # OHWI -> OIHW
            else:
                weights, group = kernel.transpose(3, 0, 1, 2), shape_in[3]  # 1HW(C*M) -> (C*M)1HW
            y = self.node("Conv", [x, self.const("w", weights), self.const("b", bias)],
                          kernel_shape=list(weights.shape[2:]), strides=list(o["stride"]),
                          dilations=list(o["dilation"]), pads=self.pads(op, weights.shape[2:], o["dilation"]),
                          group=group)
            self.activate(y, o["act"], out)
        elif op.kind == tg.TRANSPOSE_CONV_BIAS:
            kernel, bias = m.constant(op.inputs[1]), m.constant(op.inputs[2])
            weights = kernel.transpose(3, 0, 1, 2)  # OHWI -> IOHW
            _, out_h, out_w, _ = m.tensors[op.outputs[0]].shape
            pads = [0, 0, 0, 0]
            if o["padding"] == tg.SAME:
                total = [max((shape_in[1 + a] - 1) * o["stride"][a] + weights.shape[2 + a] - (out_h, out_w)[a], 0)
                         for a in (0, 1)]
                pads = [total[0] // 2, total[1] // 2, total[0] - total[0] // 2, total[1] - total[1] // 2]
            elif o["padding"] != tg.VALID:
                raise tg.ModelError("transpose convolution with an unknown padding")
            self.node("ConvTranspose", [x, self.const("w", weights), self.const("b", bias)], out,
                      kernel_shape=list(weights.shape[2:]), strides=list(o["stride"]), pads=pads)
        elif op.kind in (tg.AVERAGE_POOL_2D, tg.MEAN):
            if op.kind == tg.MEAN:
                axes = m.constant(op.inputs[1])
                whole = axes is not None and sorted(axes.reshape(-1).tolist()) == [1, 2] and o["keep_dims"]
            else:
                whole = tuple(o["filter"]) == tuple(shape_in[1:3]) and o["act"] == tg.ACT_NONE
            if not whole:
                raise tg.ModelError("only averages over the whole picture are supported")
            self.node("GlobalAveragePool", [x], out)
        elif op.kind in (tg.ADD, tg.MUL):
            y = self.node("Add" if op.kind == tg.ADD else "Mul", [self.operand(i) for i in op.inputs])
            self.activate(y, o["act"], out)
        elif op.kind == tg.LOGISTIC:
            self.node("Sigmoid", [x], out)
        elif op.kind == tg.RELU:
            self.node("Relu", [x], out)
        elif op.kind == tg.HARD_SWISH:
            # x * relu6(x + 3) / 6
            gate = self.relu6(self.node("Add", [x, self.const("three", np.float32(3))]))
            self.node("Mul", [self.node("Mul", [x, gate]), self.const("sixth", np.float32(1 / 6))], out)
        elif op.kind == tg.RESIZE_BILINEAR:
            size = m.constant(op.inputs[1])
            if size is None or size.shape != (2,):
                raise tg.ModelError("RESIZE_BILINEAR without a constant size")
            mode = "align_corners" if o["align_corners"] else "half_pixel" if o["half_pixel"] else "asymmetric"
            sizes = np.array([1, shape_in[3], size[0], size[1]], dtype=np.int64)
            self.node("Resize", [x, self.const("roi", np.zeros(0, np.float32)), self.const("scales", np.zeros(0, np.float32)),
                                 self.const("sizes", sizes)], out, mode="linear", coordinate_transformation_mode=mode)
        else:
            raise tg.ModelError("operator %s is not supported" % (op.kind,))

    def graph(self):
        m = self.model
        if len(m.inputs) != 1 or len(m.outputs) != 1:
            raise tg.ModelError("one input and one output expected")
        n, h, w, c = m.tensors[m.inputs[0]].shape
        if (n, c) != (1, 3) or m.tensors[m.outputs[0]].shape[3] != 1:
            raise tg.ModelError("an RGB picture in and one mask out expected")
        self.node("Identity", ["image"], self.name(m.inputs[0]))
        for op in m.operators:
            self.convert(op)
        _, out_h, out_w, _ = m.tensors[m.outputs[0]].shape
        self.node("Identity", [self.name(m.outputs[0])], "mask")
        graph = helper.make_graph(
            self.nodes, "person_segmentation",
            [helper.make_tensor_value_info("image", TensorProto.FLOAT, [1, 3, h, w])],
            [helper.make_tensor_value_info("mask", TensorProto.FLOAT, [1, 1, out_h, out_w])],
            self.initializers)
        model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 11)], producer_name="qavo-tflite-to-onnx")
        model.ir_version = 6
        onnx.checker.check_model(model)
        return model


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    try:
        model = Converter(tg.Model(argv[1])).graph()
    except (tg.ModelError, OSError, onnx.checker.ValidationError) as e:
        sys.stderr.write("tflite_to_onnx: %s: %s\n" % (argv[1], e))
        return 1
    # Written beside, then renamed: a failed run leaves no half file under the final name.
    partial = argv[2] + ".partial"
    onnx.save(model, partial)
    os.replace(partial, argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
