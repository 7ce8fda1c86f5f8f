/*
 * Checks what the processor does with whole blocks: preparing and refusing, latency, slicing long
 * blocks, sleeping, waking, lookahead changes and the analyser queue. With transparent settings
 * the output must be the input delayed by the reported latency, so most checks push seeded noise
 * through run and compare sample by sample with delayedSample. That makes exact equality possible,
 * and a jump in the delay at any change of state shows up at once. Other checks read internal
 * fades and counters between blocks, so the block sizes and the order of calls are part of the
 * expected numbers.
 */
#include "support/ProcessorFixture.h"
#include "support/Signals.h"

#include <cmath>
#include <random>
#include <thread>

namespace
{
using GraveloxTest::setPlainValue;

// Round-trip delays of the oversamplers at factors 1, 2, 4 and 8.
constexpr int oversamplerLatency[4] = { 0, 135, 296, 482 };

// Oversampler delay, plus a fixed 2 samples at quality 0 and 1 otherwise, plus the lookahead
// rounded to whole samples. Quality 1 with 4 ms at 48000 gives 135 + 1 + 192 = 328.
int expectedLatency (int quality, double aheadMs, double fs)
{
    return oversamplerLatency[quality] + (quality == 0 ? 2 : 1) + (int)std::nearbyint (aheadMs * 0.001 * fs);
}

/** Settings under which the whole chain is unity gain: the signal stays below threshold and knee,
    nothing saturates and no gain is added. */
void makeTransparent (NewProjectAudioProcessor& p)
{
    setPlainValue (p, "threshold", 0.0f);
    setPlainValue (p, "knee", 0.0f);
    setPlainValue (p, "ratio", 4.0f);
    setPlainValue (p, "saturation", 0.0f);
    setPlainValue (p, "auto", 0.0f);
    setPlainValue (p, "analogRandomness", 0.0f);
}

std::vector<float> noise (int n, unsigned seed)
{
    return GraveloxTest::noise (n, seed, 0.1f);
}

/** Runs a signal through p in blocks; returns channel 0 and 1 of the output. */
std::array<std::vector<float>, 2> run (NewProjectAudioProcessor& p, const std::vector<float>& left,
                                       const std::vector<float>& right, int block, bool bypassed = false)
{
    std::array<std::vector<float>, 2> out{ std::vector<float> (left.size()), std::vector<float> (left.size()) };
    // At least two channels are needed because both inputs are copied in and both outputs read
    // back; an enabled sidechain adds more, which stay silent after the clear below.
    juce::AudioBuffer<float> buffer (juce::jmax (2, p.getTotalNumInputChannels()), block);
    juce::MidiBuffer midi;
    for (size_t pos = 0; pos < left.size(); pos += (size_t)block)
    {
        // The last block may be shorter: 6000 samples in blocks of 512 make 11 full blocks and one
        // of 368.
        const int n = (int)std::min ((size_t)block, left.size() - pos);
        // The last argument avoids reallocation, so the shorter final block reuses the memory of
        // the full ones.
        buffer.setSize (buffer.getNumChannels(), n, false, false, true);
        buffer.clear();
        buffer.copyFrom (0, 0, left.data() + pos, n);
        buffer.copyFrom (1, 0, right.data() + pos, n);
        if (bypassed)
            p.processBlockBypassed (buffer, midi);
        else
            p.processBlock (buffer, midi);
        std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + n, out[0].begin() + (long)pos);
        std::copy (buffer.getReadPointer (1), buffer.getReadPointer (1) + n, out[1].begin() + (long)pos);
    }
    return out;
}

float delayedSample (const std::vector<float>& x, int k, int delay)
{
    // Before the first delayed sample arrives the expected output is silence: with a delay of 328,
    // index 327 gives 0 and index 328 gives x[0].
    return k >= delay ? x[(size_t)(k - delay)] : 0.0f;
}

TEST (ProcessorPrepare, InternalBlockSizeAndRefusals)
{
    // One instance goes through the whole list, so a refused prepare must also clear the prepared
    // state that the three accepted ones before it left behind.
    NewProjectAudioProcessor p (false);
    struct Case
    {
        double rate;
        int block;
        bool prepared;
        int internal;
    };
    // The internal block is at least 1024 and otherwise follows the host: 256 and 0 both give
    // 1024, 4096 stays 4096. A NaN, zero or negative rate and a negative block size are refused.
    for (const auto& c : { Case{ 48000, 256, true, 1024 }, Case{ 48000, 4096, true, 4096 },
                           Case{ 48000, 0, true, 1024 }, Case{ std::nan (""), 512, false, -1 },
                           Case{ 0, 512, false, -1 }, Case{ -44100, 512, false, -1 }, Case{ 48000, -1, false, -1 } })
    {
        p.prepareToPlay (c.rate, c.block);
        EXPECT_EQ (p.isPrepared, c.prepared) << c.rate << " " << c.block;
        if (c.prepared)
        {
            EXPECT_EQ (p.internalBlockSize, c.internal);
        }
    }

    // Never prepared: blocks pass untouched.
    NewProjectAudioProcessor fresh (false);
    const auto x = noise (512, 1);
    // The output equals the input at the same index, so no delay is applied before the first
    // prepare.
    EXPECT_EQ (run (fresh, x, x, 512)[0], x);
}

// A host may call process while the instance is released or a prepare was refused, or hand it a
// block the chain cannot take: the input comes through delayed by the latency the host was told.
TEST (ProcessorFrame, BlocksTheChainCannotTakeStayAligned)
{
    struct Case
    {
        const char* name;
        bool withSidechain;  // the sidechain bus is enabled
        int refusedChannels; // channels of the blocks after the change
        int refusedBlock;    // their length
        void (*change) (NewProjectAudioProcessor&);
    };
    const Case cases[] = {
        { "released", false, 2, 512, [] (NewProjectAudioProcessor& p) { p.releaseResources(); } },
        { "refused prepare", false, 2, 512, [] (NewProjectAudioProcessor& p) { p.prepareToPlay (0.0, 512); } },
        { "sidechain left out", true, 2, 512, [] (NewProjectAudioProcessor&) {} },
        { "long block of six channels", false, 6, 2048, [] (NewProjectAudioProcessor&) {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        NewProjectAudioProcessor p (false);
        makeTransparent (p);
        if (c.withSidechain)
        {
            auto layout = p.getBusesLayout();
            // Input bus 1 is the sidechain. It has to be enabled before prepare, so that a later
            // block with only two channels is one the prepared chain does not expect.
            layout.inputBuses.getReference (1) = juce::AudioChannelSet::stereo();
            ASSERT_TRUE (p.setBusesLayout (layout));
        }
        p.prepareToPlay (48000, 512);
        const int latency = p.getLatencySamples();
        ASSERT_GT (latency, 0);

        const auto x = noise (12288, 2);
        std::vector<float> out;
        juce::MidiBuffer midi;
        for (size_t pos = 0; pos < x.size();)
        {
            // The change comes at sample 6144, after twelve blocks of 512; the second half then
            // divides evenly into blocks of 512 or three blocks of 2048.
            const bool refused = pos >= x.size() / 2;
            // The second test makes the change run once, just before the first block it affects.
            if (refused && pos == x.size() / 2)
                c.change (p);
            const int block = refused ? c.refusedBlock : 512;
            juce::AudioBuffer<float> buffer (refused ? c.refusedChannels : p.getTotalNumInputChannels(), block);
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                buffer.copyFrom (ch, 0, x.data() + pos, block);
            p.processBlock (buffer, midi);
            out.insert (out.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + block);
            for (int ch = 2; refused && ch < buffer.getNumChannels(); ++ch)
                for (int i = 0; i < block; ++i)
                    ASSERT_EQ (buffer.getSample (ch, i), x[pos + (size_t)i]) << "extra channel " << ch;
            pos += (size_t)block;
        }
        // The comparison runs straight across the change, so the samples still inside the delay at
        // that moment must come out too, without a gap, a repeat or a shift.
        for (int k = 0; k < (int)x.size(); ++k)
            ASSERT_EQ (out[(size_t)k], delayedSample (x, k, latency)) << k;
    }
}

TEST (ProcessorPrepare, OversamplersReusedAtSameRateAndBlock)
{
    NewProjectAudioProcessor p (false);
    p.prepareToPlay (48000, 512);
    // The address identifies the object: finding it again after release and a prepare at the same
    // rate and block size shows that it was kept rather than built anew.
    const auto* first = p.oversamplers[2].get();
    p.releaseResources();
    p.prepareToPlay (48000, 512);
    EXPECT_EQ (p.oversamplers[2].get(), first);
    p.prepareToPlay (96000, 512);
    EXPECT_NE (p.oversamplers[2].get(), nullptr);
    EXPECT_EQ (p.oversamplerSampleRate, 96000.0);
    for (size_t q = 0; q < 4; ++q)
        EXPECT_EQ (p.oversamplers[q]->factor, (size_t)1 << q);
}

struct LatencyCase
{
    double rate;
    int quality;
    float aheadMs;
};

std::ostream& operator<< (std::ostream& os, const LatencyCase& c)
{
    return os << c.rate << "Hz_q" << c.quality << "_" << c.aheadMs << "ms";
}

class ProcessorLatency : public ::testing::TestWithParam<LatencyCase>
{
};

TEST_P (ProcessorLatency, ReportedLatencyIsTheMeasuredDelay)
{
    const auto& c = GetParam();
    NewProjectAudioProcessor p (false);
    makeTransparent (p);
    setPlainValue (p, "oversampling", (float)c.quality);
    setPlainValue (p, "ahead", c.aheadMs);
    p.prepareToPlay (c.rate, 512);
    const int expected = expectedLatency (c.quality, c.aheadMs, c.rate);
    // The figure is already correct in the atomic after prepare; the next call runs any waiting
    // asynchronous update at once, so no message loop is needed before the host's value is read.
    EXPECT_EQ (p.pendingLatencySamples.load(), expected);
    p.handleUpdateNowIfNeeded();
    EXPECT_EQ (p.getLatencySamples(), expected);

    // The longest delays still fit the rings with a whole block to spare.
    EXPECT_GE (p.dryRing.getNumSamples(), expected + p.internalBlockSize);

    // 6000 samples outlast the longest delay of 2883, so every case compares real signal and not
    // only the leading silence.
    const auto x = noise (6000, 2);
    const auto out = run (p, x, x, 512);
    for (int k = 0; k < (int)x.size(); ++k)
        ASSERT_EQ (out[0][(size_t)k], delayedSample (x, k, expected)) << k;
}

INSTANTIATE_TEST_SUITE_P (Cases, ProcessorLatency,
                          ::testing::Values (LatencyCase{ 48000, 1, 5.0f }, LatencyCase{ 48000, 0, 4.0f },
                                             LatencyCase{ 44100, 3, 25.0f }, LatencyCase{ 48000, 3, 25.0f },
                                             LatencyCase{ 96000, 3, 25.0f }, LatencyCase{ 96000, 2, 0.0f },
                                             LatencyCase{ 44100, 0, 0.0f }),
                          [] (const auto& info)
                          {
                              // The name comes from the stream operator, for example
                              // 48000Hz_q1_5ms. A fractional value would bring in a dot, which a
                              // test name may not contain, so dots become underscores.
                              std::ostringstream s;
                              s << info.param;
                              auto name = s.str();
                              std::replace (name.begin(), name.end(), '.', '_');
                              return name;
                          });

TEST (ProcessorPrepare, LatencySetAtPrepareAndLaterReportsWaitForBandEdit)
{
    // Prepare sets the latency at once, with no message loop run, and leaves nothing pending.
    NewProjectAudioProcessor p (false);
    p.prepareToPlay (48000, 512);
    EXPECT_EQ (p.getLatencySamples(), expectedLatency (1, 4.0, 48000));
    EXPECT_FALSE (p.isUpdatePending());
    setPlainValue (p, "oversampling", 3.0f);
    setPlainValue (p, "ahead", 10.0f);
    p.prepareToPlay (44100, 512);
    EXPECT_EQ (p.getLatencySamples(), expectedLatency (3, 10.0, 44100));
    EXPECT_FALSE (p.isUpdatePending());

    // A change found on the audio thread goes through the asynchronous report, held by an open band edit.
    p.pendingLatencySamples = 123;
    // An odd sequence means the edit is still open, so the report must leave the host's latency
    // alone; the even value 2 closes it and lets the same pending figure through.
    p.bandStructureSequence = 1; // an edit is open
    p.handleAsyncUpdate();
    EXPECT_EQ (p.getLatencySamples(), expectedLatency (3, 10.0, 44100));
    p.bandStructureSequence = 2;
    p.handleAsyncUpdate();
    EXPECT_EQ (p.getLatencySamples(), 123);
}

TEST (ProcessorFrame, SlicesLongBlocksAndRefusesWideOnes)
{
    NewProjectAudioProcessor p (false);
    makeTransparent (p);
    p.prepareToPlay (48000, 512);
    const int latency = p.pendingLatencySamples.load();
    const auto x = noise (8192, 3);
    const auto out = run (p, x, x, 4096); // four slices of 1024 per block
    for (int k = 0; k < (int)x.size(); ++k)
        ASSERT_EQ (out[1][(size_t)k], delayedSample (x, k, latency)) << k;

    // A long block with six channels is not processed: its two outputs continue the delayed input,
    // the extra channels stay as they came.
    juce::AudioBuffer<float> wide (6, 2048);
    for (int ch = 0; ch < 6; ++ch)
        wide.copyFrom (ch, 0, x.data(), 2048);
    juce::MidiBuffer midi;
    p.processBlock (wide, midi);
    for (int i = 0; i < 2048; ++i)
    {
        // The first outputs still come from the end of the earlier signal. With a latency of 328,
        // index 0 takes x[7864], index 327 takes x[8191], and index 328 is the first to take the
        // new block's x[0].
        const float delayed = i < latency ? x[x.size() - (size_t)(latency - i)] : x[(size_t)(i - latency)];
        for (int ch = 0; ch < 6; ++ch)
            ASSERT_EQ (wide.getSample (ch, i), ch < 2 ? delayed : x[(size_t)i]) << ch << " " << i;
    }
}

TEST (ProcessorFrame, BlockWhileLockIsHeldPassesUnchanged)
{
    NewProjectAudioProcessor p (false);
    p.prepareToPlay (48000, 512);
    std::atomic<bool> held{ false }, done{ false };
    std::thread holder (
        [&]
        {
            const juce::ScopedLock lock (p.processingLock);
            held = true;
            while (! done)
                std::this_thread::yield();
        });
    // Waiting for the flag guarantees that the lock is really taken when the block arrives;
    // without it the block could run before the other thread has started.
    while (! held)
        std::this_thread::yield();
    const auto x = noise (512, 4);
    const auto out = run (p, x, x, 512);
    done = true;
    holder.join();
    // Equality without any offset shows that a block which cannot get the lock is returned as it
    // came, and that the call does not wait for the lock.
    EXPECT_EQ (out[0], x);
}

TEST (ProcessorFrame, PowerOffAndBypassGiveInputDelayedByLatency)
{
    for (const bool viaBypass : { false, true })
    {
        NewProjectAudioProcessor p (false);
        p.prepareToPlay (48000, 256);
        const int latency = p.pendingLatencySamples.load();
        const auto x = noise (20000, 5);
        // Power goes off only after prepare, so the instance starts awake and has to fade out,
        // just as it does in the bypass round.
        if (! viaBypass)
            setPlainValue (p, "power", 0.0f);
        const auto out = run (p, x, x, 256, viaBypass);
        // After the 12 ms fade the instance sleeps and only delays.
        EXPECT_TRUE (p.sleeping);
        // The fade takes 576 samples and the latency is 328, so sample 2000 lies well past both
        // and the exact comparison can begin.
        for (int k = 2000; k < (int)x.size(); ++k)
            ASSERT_EQ (out[0][(size_t)k], delayedSample (x, k, latency)) << k;
    }

    NewProjectAudioProcessor asleep (false);
    setPlainValue (asleep, "power", 0.0f);
    // Prepared with the power already off, the instance sleeps from the start. There is no fade to
    // skip, so the comparison covers sample 0 onwards.
    asleep.prepareToPlay (48000, 512);
    EXPECT_TRUE (asleep.sleeping);
    const auto x = noise (2048, 6);
    const auto out = run (asleep, x, x, 512);
    for (int k = 0; k < (int)x.size(); ++k)
        ASSERT_EQ (out[0][(size_t)k], delayedSample (x, k, asleep.pendingLatencySamples.load()));
}

TEST (ProcessorFrame, WakeUpHoldsDryThenFades)
{
    NewProjectAudioProcessor p (false);
    setPlainValue (p, "power", 0.0f);
    p.prepareToPlay (48000, 512);
    const int latency = p.pendingLatencySamples.load();
    const auto x = noise (512, 7);
    run (p, x, x, 512);
    setPlainValue (p, "power", 1.0f);

    // Dry for latency + 80 ms, counted in whole blocks, then a fade of 576 samples.
    const int holdBlocks = (latency + 3840 + 511) / 512;
    // With a latency of 328 the hold is 328 + 3840 = 4168 samples, which rounds up to 9 blocks.
    // The fade value must still be exactly 0 after the ninth.
    for (int b = 0; b < holdBlocks; ++b)
    {
        run (p, x, x, 512);
        EXPECT_EQ (p.powerFade.getCurrentValue(), 0.0f) << b;
    }
    EXPECT_FALSE (p.sleeping);
    run (p, x, x, 512);
    // One block covers 512 of the 576 fade samples, about 0.889; the next block finishes the
    // remaining 64.
    EXPECT_NEAR (p.powerFade.getCurrentValue(), 512.0f / 576.0f, 1e-4);
    run (p, x, x, 512);
    EXPECT_EQ (p.powerFade.getCurrentValue(), 1.0f);
}

TEST (ProcessorFrame, LookaheadChangeFadesAndQueuesDuringFade)
{
    NewProjectAudioProcessor p (false);
    setPlainValue (p, "ahead", 5.0f);
    p.prepareToPlay (48000, 256);
    const auto x = noise (256, 8);
    run (p, x, x, 256);
    setPlainValue (p, "ahead", 10.0f);
    run (p, x, x, 256);
    // Delays are in samples: 5 ms is 240 and 10 ms is 480 at 48000. The new latency is announced
    // as soon as the fade starts, not when it ends.
    EXPECT_EQ (p.lookaheadFade.fromDelay, 240);
    EXPECT_EQ (p.lookaheadFade.toDelay, 480);
    EXPECT_EQ (p.lookaheadFade.length, 720);
    EXPECT_EQ (p.pendingLatencySamples.load(), expectedLatency (1, 10.0, 48000));

    setPlainValue (p, "ahead", 40.0f); // clamped to 25 ms, waits for the fade
    // The fade of 720 samples began in the previous block, so 256 and then 512 samples are done
    // and the third block ends it. Only the fourth starts the next fade, to 1200 samples (25 ms),
    // since a new target never replaces one in progress.
    run (p, x, x, 256);
    EXPECT_EQ (p.lookaheadFade.toDelay, 480);
    run (p, x, x, 256); // the fade ends in this block
    EXPECT_EQ (p.lookaheadFade.toDelay, 480);
    run (p, x, x, 256);
    EXPECT_EQ (p.lookaheadFade.toDelay, 1200);
    setPlainValue (p, "ahead", -3.0f);
}

TEST (ProcessorFrame, PrepareAndReleaseWhileBlocksRun)
{
    NewProjectAudioProcessor p (false);
    p.prepareToPlay (48000, 512);
    std::atomic<bool> stop{ false };
    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (2, 512);
            juce::MidiBuffer midi;
            while (! stop)
            {
                buffer.clear();
                buffer.setSample (0, 0, 1.0f);
                p.processBlock (buffer, midi);
            }
        });
    // The rates alternate, so each prepare changes the rate while the other thread keeps calling
    // process; the last round, 19, leaves the instance prepared at 48000.
    for (int i = 0; i < 20; ++i)
    {
        p.releaseResources();
        p.prepareToPlay (i % 2 == 0 ? 44100 : 48000, 512);
    }
    stop = true;
    audio.join();
    EXPECT_TRUE (p.isPrepared);
}

//======================================================================================================
TEST (AnalyserQueue, WindowPushCountsAndLapse)
{
    NewProjectAudioProcessor p (false);
    p.prepareToPlay (48000, 512);
    juce::AudioBuffer<float> block (2, 512);
    // Left carries the index and right its negative, so a value read back tells both its position
    // in the block and its channel.
    for (int i = 0; i < 512; ++i)
    {
        block.setSample (0, i, (float)i);
        block.setSample (1, i, (float)-i);
    }

    std::vector<float> a (32768), b (32768);
    EXPECT_EQ (p.pullAnalyzerSamples (a.data(), 256, b.data()), 0); // first read: window set, queue emptied
    EXPECT_EQ (p.analyserInterestSamples.load(), 12000);

    for (int i = 0; i < 10; ++i)
        p.offerAnalyserBlock (block, 512);
    EXPECT_EQ (p.pullAnalyzerSamples (a.data(), 256, b.data()), 256); // renews the window
    // The read begins at a block start: had it returned the last 256 queued samples, index 5 would
    // hold 261.
    EXPECT_EQ (a[5], 5.0f);
    EXPECT_EQ (b[5], -5.0f);
    EXPECT_EQ (p.analyserInterestSamples.load(), 12000);

    // After one read the producer pushes 24 blocks of 512, then stops.
    int pushes = 0;
    for (int i = 0; i < 40; ++i)
    {
        const int before = p.analyserFifo.getNumReady();
        p.offerAnalyserBlock (block, 512);
        // Growth of the ready count stands for an accepted push. That holds because the queue
        // never fills here: 4864 left over plus 24 blocks of 512 make 17152.
        pushes += p.analyserFifo.getNumReady() > before ? 1 : 0;
    }
    // The window of 12000 loses 512 per push. After 23 pushes 224 are left, so one more goes
    // through and takes it below zero.
    EXPECT_EQ (pushes, 24);

    // Null pointer or zero size renews nothing.
    p.analyserInterestSamples = -1;
    EXPECT_EQ (p.pullAnalyzerSamples (nullptr, 256, nullptr), 0);
    EXPECT_EQ (p.pullAnalyzerSamples (a.data(), 0, nullptr), 0);
    EXPECT_EQ (p.analyserInterestSamples.load(), -1);
    // After a lapse the queue is emptied.
    EXPECT_EQ (p.pullAnalyzerSamples (a.data(), 256, nullptr), 0);
}

TEST (AnalyserQueue, FullQueueKeepsOneSlotFreeAndBandChildHasNone)
{
    NewProjectAudioProcessor p (false);
    p.prepareToPlay (48000, 1000);
    juce::AudioBuffer<float> block (2, 1000);
    block.clear();
    // 40000 samples are offered to a queue that holds 32767. The exact figure shows that a block
    // which no longer fits is taken in part: 32 whole blocks, then 767 samples.
    for (int i = 0; i < 40; ++i)
        p.pushSamplesForAnalyzer (block, 1000);
    EXPECT_EQ (p.analyserFifo.getNumReady(), 32767);

    NewProjectAudioProcessor child (true);
    child.prepareToPlay (48000, 512);
    child.pushSamplesForAnalyzer (block, 1000);
    float out[16];
    // A band child keeps no analyser buffer at all, so both pushing and pulling must cope with an
    // empty one.
    EXPECT_EQ (child.pullAnalyzerSamples (out, 16, nullptr), 0);
    EXPECT_EQ (child.analyserBuffer.getNumSamples(), 0);
}
} // namespace
