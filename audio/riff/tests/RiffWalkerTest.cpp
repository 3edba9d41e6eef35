#include "audio/riff/RiffWalker.h"

#include "audio/testbytes/TestBytes.h"

#include <gtest/gtest.h>

using namespace tn::audio;
using namespace tn::audio::testbytes;

// The search order the WAV sample reader needs: the WAVE form, fmt inside it, then data behind fmt.
TEST(RiffWalker, FindsFormThenChunksInOrder) {
    const QByteArray data = chunk("JUNK", "xyz") + chunk("RIFF", QByteArray("WAVE") + chunk("LIST", "odd") +
                                                                     chunk("fmt ", QByteArray(16, 1)) +
                                                                     chunk("data", QByteArray(8, 2)));
    MemorySource src(data);
    const auto form = riff::findForm(src, "WAVE");
    ASSERT_TRUE(form);
    EXPECT_EQ(form->headerOffset, 12);
    const auto fmt = riff::findChunk(src, *form, "fmt ");
    ASSERT_TRUE(fmt);
    EXPECT_EQ(fmt->dataOffset, 12 + 8 + 4 + 12 + 8);
    EXPECT_EQ(fmt->size, 16);
    const auto dat = riff::findChunk(src, *form, "data", fmt->end());
    ASSERT_TRUE(dat);
    EXPECT_EQ(dat->size, 8);
    EXPECT_EQ(dat->dataOffset + dat->size, data.size());
    // Nothing called fmt lies behind data.
    EXPECT_FALSE(riff::findChunk(src, *form, "fmt ", dat->end()));
    EXPECT_FALSE(riff::findForm(src, "AVI "));
}

TEST(RiffWalker, SizesAreCutToTheData) {
    // A data chunk that claims 4 GB inside a form that claims more than the file holds.
    const QByteArray data =
        QByteArray("RIFF") + le(0xFFFFFFF0, 4) + "WAVE" + "data" + le(0xFFFFFFFF, 4) + "abcd";
    MemorySource src(data);
    const auto form = riff::findForm(src, "WAVE");
    ASSERT_TRUE(form);
    EXPECT_EQ(form->size, data.size() - 8);
    const auto dat = riff::findChunk(src, *form, "data");
    ASSERT_TRUE(dat);
    EXPECT_EQ(dat->declaredSize, 0xFFFFFFFFu);
    EXPECT_EQ(dat->size, 4);
    EXPECT_FALSE(riff::findChunk(src, *form, "fmt ", dat->end()));
    // Half a header is no chunk.
    EXPECT_FALSE(riff::chunkAt(src, data.size() - 6, data.size()));
}
