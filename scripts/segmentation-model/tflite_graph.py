"""Reads the one graph of a TFLite model file (a flatbuffer) with Debian's python3-flatbuffers,
without TensorFlow: its tensors, constants and operators, with the options of the operator kinds
that the person-segmentation models use. Anything else is refused with the reason."""

import struct

import flatbuffers
import numpy as np
from flatbuffers import number_types as N
from flatbuffers.table import Table

# Bounds checked before anything is allocated from the file's numbers.
MAX_FILE_BYTES = 16 << 20
MAX_TENSORS = 4096
MAX_OPERATORS = 4096
MAX_RANK = 6
MAX_ELEMENTS = 1 << 24

# Builtin operator codes of the TFLite schema.
ADD, AVERAGE_POOL_2D, CONV_2D, DEPTHWISE_CONV_2D, DEQUANTIZE = 0, 1, 3, 4, 6
LOGISTIC, MUL, RELU, RESIZE_BILINEAR, CUSTOM, MEAN, HARD_SWISH = 14, 18, 19, 23, 32, 40, 117
TRANSPOSE_CONV_BIAS = "Convolution2DTransposeBias"
# Tensor types, padding kinds and fused activations of the schema.
FLOAT32, FLOAT16, INT32 = 0, 1, 2
SAME, VALID = 0, 1
ACT_NONE, ACT_RELU, ACT_RELU6 = 0, 1, 3


class ModelError(Exception):
    pass


def _slot(table, slot):
    return table.Offset(4 + 2 * slot)


def _scalar(table, slot, flags, default=0):
    at = _slot(table, slot)
    return table.Get(flags, table.Pos + at) if at else default


def _tables(table, slot, limit):
    at = _slot(table, slot)
    if not at:
        return []
    count = table.VectorLen(at)
    if count > limit:
        raise ModelError("a list of %d entries (at most %d)" % (count, limit))
    start = table.Vector(at)
    return [Table(table.Bytes, table.Indirect(start + 4 * i)) for i in range(count)]


def _table(table, slot):
    at = _slot(table, slot)
    return Table(table.Bytes, table.Indirect(table.Pos + at)) if at else None


def _numbers(table, slot, flags, limit):
    at = _slot(table, slot)
    if not at:
        return []
    if table.VectorLen(at) > limit:
        raise ModelError("a vector of %d values (at most %d)" % (table.VectorLen(at), limit))
    return table.GetVectorAsNumpy(flags, at)


def _string(table, slot):
    at = _slot(table, slot)
    return table.String(table.Pos + at).decode("utf-8", "replace") if at else ""


class Tensor:
    def __init__(self, table, index):
        self.index = index
        self.shape = [int(v) for v in _numbers(table, 0, N.Int32Flags, MAX_RANK)]
        if any(v < 0 for v in self.shape) or int(np.prod(self.shape, dtype=np.int64)) > MAX_ELEMENTS:
            raise ModelError("tensor %d has the shape %s" % (index, self.shape))
        self.type = _scalar(table, 1, N.Int8Flags)
        self.buffer = _scalar(table, 2, N.Uint32Flags)
        self.name = _string(table, 3)


class Operator:
    def __init__(self, model, table):
        index = _scalar(table, 0, N.Uint32Flags)
        if index >= len(model.codes):
            raise ModelError("an operator names code %d of %d" % (index, len(model.codes)))
        self.kind = model.codes[index]
        self.inputs = [int(v) for v in _numbers(table, 1, N.Int32Flags, 16)]
        self.outputs = [int(v) for v in _numbers(table, 2, N.Int32Flags, 16)]
        for t in self.inputs + self.outputs:
            if not 0 <= t < len(model.tensors):
                raise ModelError("an operator names tensor %d of %d" % (t, len(model.tensors)))
        self.options = _options(self.kind, _table(table, 4), bytes(_numbers(table, 5, N.Uint8Flags, 256)))


def _options(kind, o, custom):
    """The options an operator kind carries, as a dict; refuses kinds the models do not use."""
    get = lambda slot, flags=N.Int32Flags, default=0: _scalar(o, slot, flags, default) if o else default
    byte = N.Int8Flags
    if kind == CONV_2D:
        return dict(padding=get(0, byte), stride=(get(2), get(1)), act=get(3, byte), dilation=(get(5, default=1), get(4, default=1)))
    if kind == DEPTHWISE_CONV_2D:
        return dict(padding=get(0, byte), stride=(get(2), get(1)), multiplier=get(3), act=get(4, byte),
                    dilation=(get(6, default=1), get(5, default=1)))
    if kind == AVERAGE_POOL_2D:
        return dict(padding=get(0, byte), stride=(get(2), get(1)), filter=(get(4), get(3)), act=get(5, byte))
    if kind in (ADD, MUL):
        return dict(act=get(0, byte))
    if kind == RESIZE_BILINEAR:
        return dict(align_corners=bool(get(2, N.BoolFlags)), half_pixel=bool(get(3, N.BoolFlags)))
    if kind == MEAN:
        return dict(keep_dims=bool(get(0, N.BoolFlags)))
    if kind == TRANSPOSE_CONV_BIAS:
        if len(custom) < 12:
            raise ModelError("%s without its parameters" % kind)
        padding, stride_w, stride_h = struct.unpack_from("<3i", custom)
        # The op's own padding enum: 1 same, 2 valid.
        return dict(padding={1: SAME, 2: VALID}.get(padding, -1), stride=(stride_h, stride_w))
    if kind in (DEQUANTIZE, LOGISTIC, RELU, HARD_SWISH):
        return {}
    raise ModelError("operator %s is not supported" % (kind,))


class Model:
    def __init__(self, path):
        with open(path, "rb") as f:
            data = f.read(MAX_FILE_BYTES + 1)
        if len(data) > MAX_FILE_BYTES or len(data) < 8:
            raise ModelError("%s: %d bytes is not a model" % (path, len(data)))
        try:
            self._read(bytearray(data))
        except ModelError:
            raise
        except Exception as e:  # offsets outside the file end here
            raise ModelError("%s: damaged flatbuffer (%s)" % (path, e))

    def _read(self, data):
        root = Table(data, flatbuffers.encode.Get(flatbuffers.packer.uoffset, data, 0))
        self.codes = []
        for code in _tables(root, 1, 256):
            builtin = max(_scalar(code, 3, N.Int32Flags), _scalar(code, 0, N.Int8Flags))
            self.codes.append(_string(code, 1) if builtin == CUSTOM else builtin)
        graphs = _tables(root, 2, 4)
        if len(graphs) != 1:
            raise ModelError("%d graphs (one expected)" % len(graphs))
        graph = graphs[0]
        self.buffers = _tables(root, 4, MAX_TENSORS + 1)
        self.tensors = [Tensor(t, i) for i, t in enumerate(_tables(graph, 0, MAX_TENSORS))]
        self.inputs = [int(v) for v in _numbers(graph, 1, N.Int32Flags, 4)]
        self.outputs = [int(v) for v in _numbers(graph, 2, N.Int32Flags, 4)]
        self.operators = [Operator(self, t) for t in _tables(graph, 3, MAX_OPERATORS)]
        self.producer = {out: op for op in self.operators for out in op.outputs}

    def constant(self, index):
        """The tensor's value when it is a constant (fp16 behind a DEQUANTIZE becomes fp32), else None."""
        tensor = self.tensors[index]
        op = self.producer.get(index)
        if op is not None:
            return self.constant(op.inputs[0]) if op.kind == DEQUANTIZE else None
        if not 0 < tensor.buffer < len(self.buffers):
            return None
        raw = _numbers(self.buffers[tensor.buffer], 0, N.Uint8Flags, MAX_ELEMENTS * 4)
        if len(raw) == 0:
            return None
        dtype = {FLOAT32: "<f4", FLOAT16: "<f2", INT32: "<i4"}.get(tensor.type)
        count = int(np.prod(tensor.shape, dtype=np.int64))
        if dtype is None or len(raw) != count * np.dtype(dtype).itemsize:
            raise ModelError("constant %s: type %d, %d bytes for %s" % (tensor.name, tensor.type, len(raw), tensor.shape))
        value = np.frombuffer(bytes(raw), dtype=dtype).reshape(tensor.shape)
        return value.astype(np.float32) if tensor.type != INT32 else value.astype(np.int64)


def same_padding(size, kernel, stride, dilation=1):
    """TFLite's SAME padding of one axis: (before, after), the odd pixel after."""
    out = -(-size // stride)
    total = max((out - 1) * stride + (kernel - 1) * dilation + 1 - size, 0)
    return total // 2, total - total // 2
