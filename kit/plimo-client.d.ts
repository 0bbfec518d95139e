// Types of plimo-client.js.
import type {
  ArgsOf,
  BridgeEvent,
  BridgeEvents,
  BridgeReply,
  ErrorOf,
  EventName,
  MethodName,
  PlimoShell,
  ReplyOf,
} from "./plimo-bridge.js";

export * from "./plimo-bridge.js";

/** A failed reply, as the rejection of `call`. */
export declare class BridgeError<M extends MethodName = MethodName> extends Error {
  readonly method: M;
  readonly code: ErrorOf<M>["code"];
  readonly error: ErrorOf<M>;
}

/** The arguments of a call: optional when the method needs none. */
export type CallArgs<M extends MethodName> = {} extends ArgsOf<M> ? [args?: ArgsOf<M>] : [args: ArgsOf<M>];

export interface Client {
  readonly shell: PlimoShell;
  /** Whether this window may call `method` (shell.ready always). */
  can(method: MethodName): boolean;
  /** The method's result; rejects with a BridgeError when the reply is a failure. */
  call<M extends MethodName>(method: M, ...args: CallArgs<M>): Promise<ReplyOf<M>>;
  /** The whole reply, failures included; never rejects. */
  send<M extends MethodName>(method: M, ...args: CallArgs<M>): Promise<BridgeReply<M>>;
  /** Calls `listener` with each event of `type`; returns the function that ends the subscription. */
  on<E extends EventName>(type: E, listener: (data: BridgeEvents[E], event: BridgeEvent<E>) => void): () => void;
  /** Says shell.ready once for this page; later calls return the same promise. */
  ready(): Promise<null>;
}

export interface ConnectOptions {
  /** The page's window; `globalThis.window` when absent. */
  window?: object;
  /** Say shell.ready after the first subscription (true when absent). */
  autoReady?: boolean;
}

/** The client of this page, or null outside the shell. */
export declare function connect(options?: ConnectOptions): Client | null;
