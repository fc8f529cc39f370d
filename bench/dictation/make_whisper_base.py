#!/usr/bin/python3
"""Writes a whisper model of "base" size in whisper.cpp's GGML file format, with pseudo-random
weights: the multilingual base hyper-parameters (51865 tokens, width 512, 8 heads, 6 encoder and
6 decoder layers, 80 mel bins, 1500 audio and 448 text positions), about 74 M parameters stored
as float16 like a converted model (vectors, biases and positional embeddings as float32). It
transcribes nothing meaningful; it costs what a real base model costs to load and to run.

Usage: make_whisper_base.py OUT.bin
"""
import struct
import sys

import numpy as np

VOCAB = 51865
AUDIO_CTX = 1500
TEXT_CTX = 448
STATE = 512
HEADS = 8
LAYERS = 6
MELS = 80
FFT_BINS = 201
F16 = 1


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    rng = np.random.default_rng(5)
    with open(sys.argv[1], "wb") as out:
        out.write(struct.pack("<I", 0x67676D6C))  # "ggml"
        out.write(struct.pack("<11i", VOCAB, AUDIO_CTX, STATE, HEADS, LAYERS, TEXT_CTX, STATE,
                              HEADS, LAYERS, MELS, F16))
        # Mel filters: each bin a narrow triangle over a few FFT bins.
        centers = 1 + np.arange(MELS) * (FFT_BINS - 2) // MELS
        distance = np.abs(np.arange(FFT_BINS)[None, :] - centers[:, None])
        filters = np.where(distance < 2, 1.0 - 0.5 * distance, 0.0).astype("<f4")
        out.write(struct.pack("<2i", MELS, FFT_BINS))
        out.write(filters.tobytes())
        # The text tokens: the 256 single bytes, then made-up words up to the byte-level count of
        # a real vocabulary; whisper.cpp names the special tokens after them itself.
        words = [bytes([b]) for b in range(256)] + [b"w%d" % i for i in range(256, 50257)]
        out.write(struct.pack("<i", len(words)))
        for word in words:
            out.write(struct.pack("<I", len(word)))
            out.write(word)

        def tensor(name, shape, fill="random", f32=False):
            # shape in whisper.cpp's order, the fastest-moving dimension first.
            dims = len(shape)
            half = not f32 and dims >= 2
            out.write(struct.pack("<3i", dims, len(name), 0 if not half else F16))
            out.write(struct.pack("<%di" % dims, *shape))
            out.write(name.encode())
            count = int(np.prod(shape))
            if fill == "ones":
                data = np.ones(count)
            elif fill == "zeros":
                data = np.zeros(count)
            else:
                data = rng.standard_normal(count, dtype=np.float32) * 0.05
            out.write(data.astype("<f2" if half else "<f4").tobytes())

        def attention(prefix):
            tensor(prefix + "_ln.weight", [STATE], "ones")
            tensor(prefix + "_ln.bias", [STATE], "zeros")
            tensor(prefix + ".query.weight", [STATE, STATE])
            tensor(prefix + ".query.bias", [STATE], "zeros")
            tensor(prefix + ".key.weight", [STATE, STATE])
            tensor(prefix + ".value.weight", [STATE, STATE])
            tensor(prefix + ".value.bias", [STATE], "zeros")
            tensor(prefix + ".out.weight", [STATE, STATE])
            tensor(prefix + ".out.bias", [STATE], "zeros")

        def mlp(prefix):
            tensor(prefix + ".mlp_ln.weight", [STATE], "ones")
            tensor(prefix + ".mlp_ln.bias", [STATE], "zeros")
            tensor(prefix + ".mlp.0.weight", [STATE, 4 * STATE])
            tensor(prefix + ".mlp.0.bias", [4 * STATE], "zeros")
            tensor(prefix + ".mlp.2.weight", [4 * STATE, STATE])
            tensor(prefix + ".mlp.2.bias", [STATE], "zeros")

        tensor("encoder.positional_embedding", [STATE, AUDIO_CTX], f32=True)
        tensor("encoder.conv1.weight", [3, MELS, STATE])
        tensor("encoder.conv1.bias", [1, STATE], "zeros", f32=True)
        tensor("encoder.conv2.weight", [3, STATE, STATE])
        tensor("encoder.conv2.bias", [1, STATE], "zeros", f32=True)
        tensor("encoder.ln_post.weight", [STATE], "ones")
        tensor("encoder.ln_post.bias", [STATE], "zeros")
        for layer in range(LAYERS):
            mlp("encoder.blocks.%d" % layer)
            attention("encoder.blocks.%d.attn" % layer)
        tensor("decoder.positional_embedding", [STATE, TEXT_CTX], f32=True)
        tensor("decoder.token_embedding.weight", [STATE, VOCAB])
        tensor("decoder.ln.weight", [STATE], "ones")
        tensor("decoder.ln.bias", [STATE], "zeros")
        for layer in range(LAYERS):
            mlp("decoder.blocks.%d" % layer)
            attention("decoder.blocks.%d.attn" % layer)
            attention("decoder.blocks.%d.cross_attn" % layer)


if __name__ == "__main__":
    main()
