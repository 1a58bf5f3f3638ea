import type { SVGProps } from 'react';

type P = SVGProps<SVGSVGElement> & { size?: number };

function I({ size = 16, children, ...rest }: P & { children: React.ReactNode }) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={1.7} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true" {...rest}>
      {children}
    </svg>
  );
}

export const SidebarIcon = (p: P) => (<I {...p}><rect x="3" y="4" width="18" height="16" rx="2" /><path d="M9 4v16" /></I>);
export const ArrowLeftIcon = (p: P) => (<I {...p}><path d="M15 6l-6 6 6 6" /></I>);
export const ArrowRightIcon = (p: P) => (<I {...p}><path d="M9 6l6 6-6 6" /></I>);
export const MenuIcon = (p: P) => (<I {...p}><path d="M4 7h16M4 12h16M4 17h16" /></I>);
export const SearchIcon = (p: P) => (<I {...p}><circle cx="11" cy="11" r="6.5" /><path d="M20 20l-4.2-4.2" /></I>);
export const HomeIcon = (p: P) => (<I {...p}><path d="M4 11l8-7 8 7v9a1 1 0 0 1-1 1h-5v-6h-4v6H5a1 1 0 0 1-1-1z" /></I>);
export const GearIcon = (p: P) => (
  <I {...p}>
    <circle cx="12" cy="12" r="3" />
    <path d="M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-1.8-.3 1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8 1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1 1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1z" />
  </I>
);
export const SwitchIcon = (p: P) => (<I {...p}><path d="M8 9l4-4 4 4M16 15l-4 4-4-4" /></I>);
export const PlusIcon = (p: P) => (<I {...p}><path d="M12 5v14M5 12h14" /></I>);
export const CheckIcon = (p: P) => (<I {...p}><path d="M5 12.5l4.5 4.5L19 7.5" /></I>);
export const ChevronRightIcon = (p: P) => (<I {...p}><path d="M10 6l6 6-6 6" /></I>);
export const EyeIcon = (p: P) => (<I {...p}><path d="M2 12s3.6-7 10-7 10 7 10 7-3.6 7-10 7S2 12 2 12z" /><circle cx="12" cy="12" r="3" /></I>);
export const EyeOffIcon = (p: P) => (<I {...p}><path d="M3 3l18 18" /><path d="M10.6 5.1A10.8 10.8 0 0 1 12 5c6.4 0 10 7 10 7a17 17 0 0 1-3.2 4.1M6.6 6.6C3.7 8.5 2 12 2 12s3.6 7 10 7a9.8 9.8 0 0 0 5.4-1.6" /><path d="M9.9 9.9a3 3 0 0 0 4.2 4.2" /></I>);
export const ArrowForwardIcon = (p: P) => (<I {...p}><path d="M5 12h14M13 6l6 6-6 6" /></I>);
export const MoreIcon = (p: P) => (<I {...p}><circle cx="5" cy="12" r="1.2" /><circle cx="12" cy="12" r="1.2" /><circle cx="19" cy="12" r="1.2" /></I>);
export const FolderIcon = (p: P) => (<I {...p}><path d="M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z" /></I>);
export const FolderOpenIcon = (p: P) => (<I {...p}><path d="M3 7a2 2 0 0 1 2-2h4l2 2h6a2 2 0 0 1 2 2v1" /><path d="M3 17l2.5-6.5A1.5 1.5 0 0 1 6.9 9.5H21l-2.7 7.6a1.5 1.5 0 0 1-1.4 1H4.5A1.5 1.5 0 0 1 3 17z" /></I>);
export const GraphIcon = (p: P) => (<I {...p}><circle cx="6" cy="6" r="2.2" /><circle cx="18" cy="8" r="2.2" /><circle cx="10" cy="18" r="2.2" /><path d="M8 7l8 1M7 8l2.5 8M16.5 10l-5 6.5" /></I>);
export const SyncIcon = (p: P) => (<I {...p}><path d="M20 11a8 8 0 0 0-14.6-4.5L4 8" /><path d="M4 4v4h4" /><path d="M4 13a8 8 0 0 0 14.6 4.5L20 16" /><path d="M20 20v-4h-4" /></I>);
export const PinIcon = ({ filled, ...p }: P & { filled?: boolean }) => (<I {...p}><path d="M9 4h6l-1 6 3 3H7l3-3z" fill={filled ? 'currentColor' : 'none'} /><path d="M12 16v5" /></I>);
export const GripIcon = (p: P) => (<I {...p}><circle cx="9" cy="7" r="1" /><circle cx="15" cy="7" r="1" /><circle cx="9" cy="12" r="1" /><circle cx="15" cy="12" r="1" /><circle cx="9" cy="17" r="1" /><circle cx="15" cy="17" r="1" /></I>);
export const TrashIcon = (p: P) => (<I {...p}><path d="M4 7h16M9 7V4h6v3M6 7l1 13h10l1-13" /></I>);
export const CloseIcon = (p: P) => (<I {...p}><path d="M6 6l12 12M18 6L6 18" /></I>);
export const ExternalIcon = (p: P) => (<I {...p}><path d="M14 4h6v6M20 4l-9 9M18 14v5a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V7a1 1 0 0 1 1-1h5" /></I>);
export const ChevronDownIcon = (p: P) => (<I {...p}><path d="M6 9l6 6 6-6" /></I>);
