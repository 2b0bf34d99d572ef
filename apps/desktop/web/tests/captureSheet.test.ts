import { describe, expect, it } from 'vitest';
import { captureByteCounter, createCaptureSheet, type CaptureKey } from '../src/capture/captureSheet';
import { deferred, flush, type Deferred } from './support/deferred';

/** A sheet over ports whose answers the test gives by hand. */
function scripted() {
  const appends: Array<{ text: string; answer: Deferred<unknown> }> = [];
  const hides: Array<Deferred<void>> = [];
  const frames: Array<() => void> = [];
  let focused = 0;
  const sheet = createCaptureSheet(
    {
      captureAppend: (text) => {
        const answer = deferred<unknown>();
        appends.push({ text, answer });
        return answer.promise;
      },
      hideCurrentWindow: () => {
        const answer = deferred<void>();
        hides.push(answer);
        return answer.promise;
      },
      nextFrame: (callback) => {
        frames.push(callback);
      },
    },
    () => {
      focused += 1;
    },
  );
  const runFrames = () => frames.splice(0).forEach((f) => f());
  return { sheet, appends, hides, runFrames, focused: () => focused };
}

function key(key: string, mods: Partial<Pick<CaptureKey, 'ctrlKey' | 'metaKey'>> = {}) {
  const event = { key, ctrlKey: false, metaKey: false, prevented: false, preventDefault: () => (event.prevented = true), ...mods };
  return event;
}

describe('capture sheet', () => {
  it('sends nothing for spaces and line breaks, by chord or by blur', async () => {
    const { sheet, appends } = scripted();
    sheet.edit('  \n\t \n');
    sheet.keyDown(key('Enter', { ctrlKey: true }));
    sheet.windowBlur();
    await sheet.save();
    await flush();
    expect(appends).toEqual([]);
    expect(sheet.view().text).toBe('  \n\t \n');
  });

  it('sends once when a blur comes while the chord’s append is in flight, untrimmed', async () => {
    const { sheet, appends } = scripted();
    sheet.edit('  buy milk\n');
    const chord = key('Enter', { ctrlKey: true });
    sheet.keyDown(chord);
    expect(chord.prevented).toBe(true);
    expect(sheet.view().busy).toBe(true);
    sheet.windowBlur();
    sheet.keyDown(key('Enter', { metaKey: true }));
    await flush();
    expect(appends.map((a) => a.text)).toEqual(['  buy milk\n']);
  });

  it('clears and hides once after a save; the blur of hiding sends nothing; a failed hide shows nothing', async () => {
    const { sheet, appends, hides } = scripted();
    sheet.edit('buy milk');
    const saving = sheet.save();
    appends[0]!.answer.resolve({});
    await saving;
    expect(sheet.view()).toEqual({ text: '', busy: false, error: '', saved: true });
    expect(hides).toHaveLength(1);
    hides[0]!.reject('hide failed');
    await flush();
    expect(sheet.view().error).toBe('');
    sheet.windowBlur();
    await flush();
    expect(appends).toHaveLength(1);
    // The flag lasts for one blur only; the next typed text saves on blur again.
    sheet.edit('second');
    expect(sheet.view().saved).toBe(false);
    sheet.windowBlur();
    expect(appends.map((a) => a.text)).toEqual(['buy milk', 'second']);
  });

  it('keeps the text after a refusal, refocuses at the next frame, and sends the same text again', async () => {
    const { sheet, appends, hides, runFrames, focused } = scripted();
    sheet.edit('x'.repeat(10));
    const first = sheet.save();
    appends[0]!.answer.reject(new Error('随记内容过大'));
    await first;
    expect(sheet.view()).toEqual({ text: 'xxxxxxxxxx', busy: false, error: '随记内容过大', saved: false });
    expect(hides).toHaveLength(0);
    const before = focused();
    runFrames();
    expect(focused()).toBe(before + 1);

    sheet.keyDown(key('Enter', { ctrlKey: true }));
    expect(sheet.view().error).toBe('');
    appends[1]!.answer.reject('阅读库不可用：无法确定用户主目录');
    await flush();
    expect(sheet.view().error).toBe('阅读库不可用：无法确定用户主目录');
    // A blur without a keystroke resends too.
    sheet.windowBlur();
    expect(appends.map((a) => a.text)).toEqual(['xxxxxxxxxx', 'xxxxxxxxxx', 'xxxxxxxxxx']);
  });

  it('Escape discards the text unsent, hides, and the next focus finds the area empty', async () => {
    const { sheet, appends, hides, runFrames, focused } = scripted();
    sheet.edit('draft');
    const escape = key('Escape');
    sheet.keyDown(escape);
    expect(escape.prevented).toBe(true);
    expect(sheet.view().text).toBe('');
    expect(hides).toHaveLength(1);
    sheet.windowBlur();
    sheet.windowFocus();
    runFrames();
    expect(focused()).toBe(1);
    sheet.keyDown(key('Enter', { ctrlKey: true }));
    await flush();
    expect(appends).toEqual([]);
  });

  it('leaves a plain Enter and other keys alone', () => {
    const { sheet, appends } = scripted();
    sheet.edit('line');
    for (const k of [key('Enter'), key('a', { ctrlKey: true }), key('s', { metaKey: true })]) {
      sheet.keyDown(k);
      expect(k.prevented).toBe(false);
    }
    expect(appends).toEqual([]);
  });

  it.each([
    ['', '0 / 65,536 bytes'],
    ['你好吗', '9 / 65,536 bytes'],
    ['a'.repeat(70_000), '70,000 / 65,536 bytes'],
    ['é🙂', '6 / 65,536 bytes'],
  ])('counts the bytes of %j', (text, expected) => {
    expect(captureByteCounter(text)).toBe(expected);
  });

  it('sends a text over the counted size like any other', async () => {
    const { sheet, appends } = scripted();
    sheet.edit('a'.repeat(70_000));
    void sheet.save();
    expect(appends[0]!.text).toHaveLength(70_000);
  });
});
