/**
 * One first-in-first-out chain of write jobs: a job starts only after the
 * previous one has settled, each caller gets its own job's outcome, and a
 * failed job does not stop the ones behind it.
 */
export interface WriteQueue {
  enqueue<T>(job: () => Promise<T>): Promise<T>;
}

export function createWriteQueue(): WriteQueue {
  let tail: Promise<unknown> = Promise.resolve();
  return {
    enqueue<T>(job: () => Promise<T>): Promise<T> {
      const result = tail.then(() => job());
      tail = result.then(
        () => undefined,
        () => undefined,
      );
      return result;
    },
  };
}
