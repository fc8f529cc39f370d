#!/usr/bin/python3
"""Writes an ONNX model that stands for a speech encoder's cost: LAYERS dense layers of WIDTH
over FRAMES frames (input "x" [1, FRAMES, WIDTH] float, output "y" of the same shape), with
fixed pseudo-random weights. It computes nothing meaningful; one run is about
2 * LAYERS * FRAMES * WIDTH^2 floating-point operations.

Usage: make_matmul_model.py OUT.onnx
"""
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

LAYERS = 8
WIDTH = 1024
FRAMES = 128


def main():
    rng = np.random.default_rng(7)
    nodes, inits = [], []
    current = "x"
    for layer in range(LAYERS):
        weight = f"w{layer}"
        inits.append(numpy_helper.from_array(
            (rng.standard_normal((WIDTH, WIDTH)) / np.sqrt(WIDTH)).astype(np.float32), weight))
        product = f"m{layer}"
        nodes.append(helper.make_node("MatMul", [current, weight], [product]))
        current = "y" if layer == LAYERS - 1 else f"r{layer}"
        nodes.append(helper.make_node("Relu", [product], [current]))
    graph = helper.make_graph(
        nodes, "dense_stack",
        [helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, FRAMES, WIDTH])],
        [helper.make_tensor_value_info("y", TensorProto.FLOAT, [1, FRAMES, WIDTH])],
        inits)
    model = helper.make_model(graph)
    model.opset_import[0].version = 17
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, sys.argv[1])


if __name__ == "__main__":
    main()
