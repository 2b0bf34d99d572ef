/**
 * The page's first status request, as a point in time: reads that can wait
 * (captures, the reading list, pending parses) start once it has its answer.
 * The host runs each command as it arrives and sends every answer after the
 * commands already queued, so reads sent beside the status held its answer
 * back by the time they took.
 */

let firstStatus: Promise<void> | null = null;

/** Called with the first status request's answer; later requests change nothing. */
export function noteFirstStatus(answer: Promise<unknown>): void {
  firstStatus ??= answer.then(
    () => undefined,
    () => undefined,
  );
}

/** Settles once the first status request has settled; at once when none was made. */
export function afterFirstStatus(): Promise<void> {
  return firstStatus ?? Promise.resolve();
}

/** For tests: forgets the first request. */
export function resetFirstStatus(): void {
  firstStatus = null;
}
